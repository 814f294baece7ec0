#pragma once
// What the web terminal needs from an SSH shell channel, and what a login hands over. The
// server's event-loop thread is the only caller of a ShellChannel; the SSH side behind it
// (a transport pump thread) fills the channel's buffer and signals readiness_fd().

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace harbix::velnor {

// A channel failure; fatal() when the channel is closed or the connection was reset (the
// worker then ends), otherwise a would-block condition that is retried.
class ChannelError : public std::runtime_error {
 public:
  ChannelError(const std::string& what, bool fatal) : std::runtime_error(what), fatal_(fatal) {}
  bool fatal() const { return fatal_; }

 private:
  bool fatal_;
};

class ShellChannel {
 public:
  virtual ~ShellChannel() = default;
  // Readable while output or the end of output is pending. Owned by the channel.
  virtual int readiness_fd() const = 0;
  // Appends up to `max` bytes of output to `out` without blocking: how many, nullopt when
  // nothing is pending yet, 0 at the end of output. Throws ChannelError.
  virtual std::optional<std::size_t> read(std::string& out, std::size_t max) = 0;
  // Hands bytes to the channel without blocking; returns how many it took (possibly fewer,
  // possibly 0). Throws ChannelError.
  virtual std::size_t write(std::string_view bytes) = 0;
  // Resizes the remote pseudo-terminal. Throws on failure.
  virtual void resize(int columns, int rows) = 0;
};

// A finished login: the shell to pump, its encoding, and what to do when the page is done
// with it. A taken-over registry session's `release` leaves the session alone.
struct Attachment {
  std::shared_ptr<ShellChannel> channel;
  std::string encoding;
  bool taken_over = false;
  std::string destination;       // "host:port", for log lines
  std::function<void()> release;  // runs on the login pool, never on the event loop
  // What the page types (UTF-8) as the shell's encoding has it; unset: as it is.
  std::function<std::string(std::string_view)> encode_input;
};

// A login the reply reports; what() is the reply's `status` text.
class LoginError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct LoginRequest {
  std::string hostname;
  int port = 22;
  std::string username;
  std::string password;
  std::string privatekey;  // PEM text, empty for none
  std::string passphrase;
  std::string key_filename;
  std::string totp;
  std::string encoding;  // canonical; empty: the server's forced or detected one
};

// The SSH side of a login; called on the login pool's threads, may block.
class LoginBackend {
 public:
  virtual ~LoginBackend() = default;
  // Throws LoginError (the reply's text) or any other exception (its what() is shown).
  virtual Attachment login(const LoginRequest& request) = 0;
};

}  // namespace harbix::velnor
