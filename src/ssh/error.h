#pragma once
// The SSH core's one exception type. Failures that come from libssh keep libssh's own text
// (ssh_get_error), SFTP failures keep the server's status text, so what a user sees is what
// the library or the server said.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace harbix::ssh {

class Error : public std::runtime_error {
 public:
  enum class Kind {
    connect,     // TCP connection, key exchange, time-outs while logging in
    auth,        // every authentication method failed
    host_key,    // the host-key policy refused the server's key
    channel,     // a channel could not be opened or used
    closed,      // the connection or the channel is gone
    protocol,    // the peer broke the protocol (SFTP packet decoding included)
    sftp,        // the SFTP server answered with an error status
    cancelled,   // the caller asked a transfer to stop
    local,       // a local file could not be read or written
    timeout,     // the peer did not take or answer within the caller's time limit
    lost,        // the connection died under the caller: reset, closed by the peer, or silent
                 // through its keepalives
  };

  Error(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// An error status from the SFTP server: the code of the status reply and its text.
class SftpError : public Error {
 public:
  SftpError(std::uint32_t status, const std::string& server_text, const std::string& path)
      : Error(Kind::sftp, path.empty() ? server_text : server_text + ": " + path),
        status_(status),
        server_text_(server_text),
        path_(path) {}
  std::uint32_t status() const { return status_; }
  const std::string& server_text() const { return server_text_; }
  const std::string& path() const { return path_; }

 private:
  std::uint32_t status_;
  std::string server_text_;
  std::string path_;
};

}  // namespace harbix::ssh
