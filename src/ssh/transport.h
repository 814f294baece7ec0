#pragma once
// One SSH connection: a libssh session in non-blocking mode, one mutex and one pump thread.
// Every thread may use a started transport and its channels. The pump waits on the socket
// without the lock, then under the lock lets libssh read and write; every other libssh call
// is a short non-blocking call under the same lock, and whoever must wait for the server
// (a channel being opened, a full send window) waits on a condition without holding it.
//
// Logging in (open, the auth_* calls, start) happens on the one thread that opened the
// transport, in blocking mode, before anyone else can see it; cancel() is the one call another
// thread may make meanwhile.
//
// A started transport proves the link is there: after `keepalive` without a byte from the
// server it sends keepalive@openssh.com (a global request that wants a reply), and when
// `keepalive_count` of them in a row stay unanswered the link is lost: every waiter fails at
// once with Error::Kind::lost, as on a reset or a close by the server.

#include <libssh/libssh.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/wakeup.h"
#include "ssh/host_key.h"

namespace harbix::ssh {

class Channel;

// libssh's last error text of `session`, or `fallback` when it has none.
std::string libssh_text(ssh_session session, const char* fallback);

// The key the server of `session` showed in its key exchange, as host-key policies judge it.
// Throws Error (host_key) when it showed none.
HostKey server_host_key(ssh_session session, const std::string& host, int port);

struct PrivateKey {
  std::string text;  // PEM or OpenSSH private key text
  std::string passphrase;
  std::string file{};  // where it was read from, for messages; may be empty
};

// Answers one keyboard-interactive round: the prompts' texts in, one answer per prompt out.
using KbdintResponder = std::function<std::vector<std::string>(
    const std::string& name, const std::string& instruction, const std::vector<std::string>& prompts)>;

struct LoginOptions {
  std::string host;
  int port = 22;
  std::string username;
  std::string password;
  std::optional<PrivateKey> key{};
  // Offer the identities of the SSH agent at `agent_socket` (empty: platform::ssh_agent_address()).
  bool agent = false;
  std::string agent_socket{};
  // A login by key or agent tries the password only when one is given.
  // Keyboard-interactive answers; when empty, prompts that ask for a password get `password`.
  KbdintResponder kbdint{};
  // The whole login (connect, key exchange, authentication) must end within this limit.
  std::chrono::milliseconds timeout{std::chrono::seconds(10)};
  std::shared_ptr<HostKeyPolicy> policy{};  // null: accept any key
  // Cipher preference, comma-separated as in ssh_config; empty keeps the built-in order.
  std::string ciphers{};
  // Seconds without traffic from the server before a keepalive; 0: none.
  int keepalive = 15;
  // Limit for the server's answer to a channel open or request, and for SFTP requests.
  std::chrono::milliseconds request_timeout{std::chrono::seconds(30)};
  // Called on the logging-in thread with the transport as soon as it exists, before anything
  // is sent, so that the caller can cancel() a login that takes too long for it.
  std::function<void(const std::shared_ptr<class Transport>&)> created{};
  // See Transport::set_on_lost.
  std::function<void(const std::string&)> on_lost{};
};

enum class AuthResult { success, partial, denied };

class Transport : public std::enable_shared_from_this<Transport> {
 public:
  // TCP connection, key exchange and host-key check, blocking, within `timeout`. The
  // transport then waits for authentication and start().
  static std::shared_ptr<Transport> open(const std::string& host, int port, const std::string& username,
                                         std::chrono::milliseconds timeout, HostKeyPolicy* policy,
                                         const std::string& ciphers = {},
                                         const std::function<void(const std::shared_ptr<Transport>&)>& created = {});
  // open, then public key (if given), password and keyboard-interactive as the server
  // allows them, then start. Throws ssh::Error with libssh's text.
  static std::shared_ptr<Transport> login(const LoginOptions& options);

  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Authentication, before start(), on the opening thread.
  std::vector<std::string> auth_methods();
  AuthResult auth_password(const std::string& password);
  // Throws PassphraseError when the key needs a passphrase it was not given, or a wrong one.
  AuthResult auth_publickey(const PrivateKey& key);
  // Every identity the agent at `socket` holds, in turn.
  AuthResult auth_agent(const std::string& socket);
  AuthResult auth_kbdint(const KbdintResponder& responder);
  // libssh's text of the last failure ("Access denied. Authentication that can continue: ...").
  std::string last_error() const;
  // Switches to non-blocking mode and starts the pump; the transport is then shared.
  void start();

  // Any thread, after start().
  bool is_active() const;
  // Queues an SSH_MSG_IGNORE; throws when the connection is gone. Proves nothing about the
  // link: see probe().
  void send_ignore();
  // A round trip: sends a keepalive request now and waits until the server is heard from,
  // at most `limit`. False when the connection is gone or the server stayed silent; a silent
  // server is then taken as lost (everything on the connection fails).
  bool probe(std::chrono::milliseconds limit);
  // Any thread, also while logging in: shuts the connection's socket, so that whatever waits
  // on it (a login, a read, a root switch) fails at once. Never waits. close() still frees it.
  void cancel() noexcept;
  bool cancelled() const { return cancelled_.load(); }
  // Keepalive interval (seconds, 0: off) and how many unanswered keepalives mean lost.
  void set_keepalive(int seconds, int count = 3);
  // Called once, on the pump thread and without the lock, when the connection is lost (not when
  // close() or cancel() ended it); the text is why. Set before start().
  void set_on_lost(std::function<void(const std::string&)> on_lost);
  // Keepalive requests sent so far, and how many were unanswered when the link was given up.
  int keepalives_sent() const;
  int keepalives_unanswered() const;
  // A new session channel, opened (ready for pty/shell/exec/subsystem requests).
  std::shared_ptr<Channel> open_session();
  // Closes every channel and the connection; waits for the pump. Idempotent.
  void close();
  // Why the connection ended (libssh's text), empty while it is alive.
  std::string error_text() const;

  // The negotiated cipher towards the server ("aes256-gcm@openssh.com", ...).
  std::string cipher() const;
  const std::string& host() const { return host_; }
  int port() const { return port_; }
  // Limit for waiting on the server's answer to a channel open or request.
  void set_request_timeout(std::chrono::milliseconds limit);
  std::chrono::milliseconds request_timeout() const;

 private:
  friend class Channel;
  struct SessionDeleter {
    void operator()(ssh_session s) const { ssh_free(s); }
  };

  Transport(std::string host, int port);
  void set_remaining_timeout(std::chrono::steady_clock::time_point deadline);
  void check_host_key(HostKeyPolicy* policy);
  void pump();
  // Pump side: the server was heard from (socket input or a request's answer).
  void heard_locked();
  // Pump side: sends a keepalive when one is due, gives the link up after too many; the
  // milliseconds until the next check.
  int keepalive_locked();
  void send_keepalive_locked();
  std::size_t pump_channels_locked();
  void fail_locked(const std::string& text);
  void throw_if_unusable_locked() const;
  // Repeats a non-blocking libssh call until it stops answering SSH_AGAIN, waiting for the
  // pump between tries (the lock is released while waiting).
  void run_locked(std::unique_lock<std::mutex>& lock, const std::function<int()>& call, const char* what);
  // False when the deadline passed first.
  bool wait_progress_locked(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline);
  void wake_pump();
  void release_locked();
  // The connection's lock for threads other than the pump. Between its rounds the pump lets
  // such a waiter (a keystroke, a resize, a liveness test) in, instead of taking the lock
  // straight back as a plain mutex allows, which starved them behind a bulk transfer.
  std::unique_lock<std::mutex> lock_turn();

  const std::string host_;
  const int port_;
  std::unique_ptr<ssh_session_struct, SessionDeleter> session_;
  std::chrono::steady_clock::time_point login_deadline_;
  bool auth_none_tried_ = false;
  bool auth_none_ok_ = false;

  mutable std::mutex mutex_;
  std::atomic<int> waiting_{0};  // threads blocked in lock_turn()
  std::condition_variable progress_;  // notified after every pump round
  std::uint64_t rounds_ = 0;
  ssh_event event_ = nullptr;
  bool started_ = false;
  bool stopping_ = false;
  bool dead_ = false;
  bool batching_ = false;  // the pump is draining the socket: channels defer waking readers
  std::string error_;
  std::vector<Channel*> channels_;
  std::chrono::milliseconds request_timeout_{std::chrono::seconds(30)};
  platform::Wakeup wake_;  // interrupts the pump's poll; lives as long as the object
  std::thread pump_;

  // The socket, ours until libssh frees the session; under socket_mutex_ so that cancel()
  // never shuts a descriptor number that has been closed and handed out again.
  std::mutex socket_mutex_;
  int socket_ = -1;
  std::atomic<bool> cancelled_{false};
  platform::Wakeup cancel_wake_;  // ends the TCP connect's wait

  // Keepalive state, under mutex_.
  int keepalive_seconds_ = 0;
  int keepalive_count_ = 3;
  std::chrono::steady_clock::time_point last_heard_{};
  std::chrono::steady_clock::time_point next_keepalive_{};
  int unanswered_ = 0;
  int sent_keepalives_ = 0;
  int unanswered_at_loss_ = 0;
  std::uint64_t heard_ = 0;  // counts every time the server was heard from
  bool probe_wanted_ = false;
  int probes_waiting_ = 0;
  std::function<void(const std::string&)> on_lost_;
  bool lost_reported_ = false;
};

}  // namespace harbix::ssh
