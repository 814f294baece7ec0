#pragma once
// sshClient: the program's one object for a login to one host: a password login, one
// long-lived interactive shell channel, one-off commands on their own channels, SFTP
// sessions and a liveness test. Shared by many threads at once (the workspace writes into
// the shell, the web terminal reads it, file browser, monitors and transfers open their own
// channels); every field is read and assigned whole. Logging in and closing are serialised
// per session, so a reconnect, a liveness test and a close never undo each other's work.
// `console` and `reconnecting` are guarded by the registry's mutex (globals.multi_ssh_conn.mutex()).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/globals.h"
#include "ssh/client.h"
#include "ssh/gauge.h"
#include "ssh/key_auth.h"

namespace harbix::ssh {

class Channel;
class ChannelTap;
class Sftp;

// The SSH port as the caller set it, an integer or decimal text; read as an integer when
// connecting.
class Port {
 public:
  Port(int port) : text_(std::to_string(port)) {}            // NOLINT(google-explicit-constructor)
  Port(std::string text) : text_(std::move(text)) {}          // NOLINT(google-explicit-constructor)
  Port(const char* text) : text_(std::string(text)) {}        // NOLINT(google-explicit-constructor)
  Port(const Port& other) : text_(other.text()) {}
  Port& operator=(const Port& other) {
    text_ = other.text();
    return *this;
  }
  Port& operator=(int port) {
    text_ = std::to_string(port);
    return *this;
  }
  Port& operator=(std::string text) {
    text_ = std::move(text);
    return *this;
  }
  std::string text() const { return text_.get(); }
  // Throws ssh::Error when the text is not a port number.
  int value() const;

 private:
  app::Shared<std::string> text_;
};

class sshClient {  // NOLINT(readability-identifier-naming): the name the whole program uses
 public:
  explicit sshClient(std::string host = "", Port port = 22, std::string username = "root",
                     std::string password = "", std::optional<int> idx = std::nullopt);
  sshClient(const sshClient&) = delete;
  sshClient& operator=(const sshClient&) = delete;

  app::Shared<std::string> host;
  Port port;
  app::Shared<std::string> username;
  app::Shared<std::string> password;
  // How the login proves who it is: the password, the private key `key_file` (its passphrase
  // `passphrase` when the engineer gave one, else asked once per run), or the SSH agent.
  app::Shared<AuthMethod> auth{AuthMethod::password};
  app::Shared<std::string> key_file;
  app::Shared<std::string> passphrase;
  app::Shared<std::optional<int>> idx;
  const std::shared_ptr<Client> ssh;                 // created with the object
  app::Shared<std::shared_ptr<Channel>> channel;     // the interactive shell, set by a login
  bool console = false;                              // under globals.multi_ssh_conn.mutex()
  bool reconnecting = false;                         // same mutex: a page is opening its shell anew
  std::uint64_t console_claim = 0;                   // same mutex: the newest claim's ticket
  app::Shared<std::shared_ptr<Gauge>> gauge;
  app::Shared<std::optional<std::string>> work_path;  // the file browser's remote folder

  // Logs in (password, key or agent, as `auth` says) and opens the shell ("xterm"); the configured VDI user then
  // becomes root with su (see root.h: the password only at su's prompt, a root prompt checked).
  // Without a time limit the configured connection timeout applies. Waits for a login of this
  // session that is already under way; a close() meanwhile ends it with Error (cancelled).
  std::shared_ptr<Client> connect(std::optional<int> timeout = std::nullopt);
  // The shell is usable afterwards: kept when alive, a new one on the connection when only
  // the shell ended (`exit` in a terminal), a new login when the connection is gone.
  std::shared_ptr<Channel> ensure_shell(std::optional<int> timeout = std::nullopt);
  // Logs in to a VDI server as the settings say and becomes root in the shell.
  void server_connect();
  // One command as root on the VDI server; its output without the echo and the prompt.
  // `limit`: how long the command may take (default: the configured timeout); at the limit it
  // fails with Error (Kind::timeout).
  std::string server_recv(const std::string& command, std::optional<std::chrono::seconds> limit = std::nullopt);
  // One command on its own channel: everything it wrote to standard output, within `limit`
  // as above.
  std::string recv(const std::string& command, std::optional<std::chrono::seconds> limit = std::nullopt);
  // Into the shell; a shell that takes no input within the configured timeout (a stalled
  // host) fails with Error::Kind::timeout and nothing of the text is sent.
  void send(std::string_view command);      // the command and a line feed
  void send_only(std::string_view text);    // the text as it is
  void send_withlog(std::string_view command);
  std::shared_ptr<Sftp> get_sftp();         // a new SFTP session; the caller closes it
  void upload(const std::string& local_path, const std::string& remote_path, bool with_gauge = false);
  void download(const std::string& local_path, const std::string& remote_path);
  // Never waits: a login, root switch or command under way on the session fails at once (its
  // socket is shut), and the connection is freed here or by the login that was under way.
  void close();
  // The liveness test, a round trip: true when the server answered a keepalive request within
  // a few seconds; a dead or silent session is closed. Blocks for up to that long: not for the
  // GUI thread, which asks is_connected().
  bool linkok() noexcept;
  // What is known without asking the server: logged in, the shell open and the connection not
  // lost (the keepalive gives a silent link up). Never blocks.
  bool is_connected() const noexcept;
  // Called on a connection's thread when a logged-in connection of this session is lost (reset,
  // closed by the server, or silent through its keepalives) — not when it is closed.
  void set_on_lost(std::function<void(const std::string& why)> on_lost);
  // What a further login to the same host as the same user (a copy tab) needs instead of a
  // password: the session's key, its passphrase as known in this run (asked when needed, so
  // not from the GUI thread), or the agent. nullopt for a password session.
  struct KeyCredentials {
    std::optional<PrivateKey> key;
    bool agent = false;
  };
  std::optional<KeyCredentials> key_credentials() const;
  // Called on the logging-in thread when ensure_shell had to log the session in again (a terminal
  // page bringing a lost session back), not for connect() calls of the session's owner.
  void set_on_logged_in_again(std::function<void()> hook);
  // The shell's output goes to `tap` from now on, this shell's and every later one's (a
  // reconnect's); null stops it. shell_tap() is the one set, or null.
  void set_shell_tap(std::shared_ptr<ChannelTap> tap);
  std::shared_ptr<ChannelTap> shell_tap() const;
  bool shell_tap_chosen() const { return tap_chosen_.load(); }  // set_shell_tap was called

 private:
  std::shared_ptr<Channel> shell() const;
  void write_shell(std::string_view text);
  std::shared_ptr<Client> connect_locked(std::optional<int> timeout, std::uint64_t epoch);
  void open_shell_locked(std::chrono::steady_clock::time_point deadline);
  void write_admin_src(Channel& shell, std::chrono::milliseconds limit);
  void close_locked();
  LoginOptions login_options(std::optional<int> timeout) const;
  void add_credentials(LoginOptions& options) const;
  void check_not_closed(std::uint64_t epoch) const;

  // Serialises connect, server_connect and ensure_shell (held through a login).
  std::mutex link_mutex_;
  // Counts close() calls: a login that started before one gives up.
  std::atomic<std::uint64_t> close_epoch_{0};
  // Outlives this object in the connections' callbacks.
  app::Shared<std::function<void()>> on_logged_in_again_;
  app::Shared<std::shared_ptr<ChannelTap>> shell_tap_;
  std::atomic<bool> tap_chosen_{false};  // set_shell_tap was called: the hook is not asked
  std::shared_ptr<app::Shared<std::function<void(const std::string&)>>> on_lost_ =
      std::make_shared<app::Shared<std::function<void(const std::string&)>>>();
};

// A terminal page's claim on a registered session's shell (see claim_console).
// Asked for a tap each time a session opens a shell and has none (a setting that logs every
// session); returns null for none. Set once by the workspace; any thread calls it.
void set_new_shell_tap(std::function<std::shared_ptr<ChannelTap>(const sshClient& session)> make);

struct ConsoleClaim {
  std::shared_ptr<sshClient> session;
  bool reopen = false;    // the shell or the connection ended: open_console brings it back
  bool set_flag = false;  // this claim set `console` (a failed open clears it again)
  std::uint64_t ticket = 0;  // the session's console_claim when this claim was made
};

// A terminal page taking over a session's shell, decided under the registry's mutex. Only
// the session of `host` with exactly these credentials qualifies, and only when no page shows
// its live shell and no other page is bringing it back; otherwise nullopt (the page logs in
// on its own). A session that never connected is not taken over.
std::optional<ConsoleClaim> claim_console(app::SessionRegistry& registry, const std::string& host,
                                          const std::string& username, const std::string& password);
// Makes the claimed session's shell usable (sshClient::ensure_shell when `reopen`) and
// returns it; on failure the claim is undone (flags cleared) and the error passes on.
std::shared_ptr<Channel> open_console(app::SessionRegistry& registry, const ConsoleClaim& claim,
                                      std::optional<int> timeout = std::nullopt);
// The page is gone: the session's console flag is cleared (under the registry's mutex).
void release_console(app::SessionRegistry& registry, const std::string& host);
// The page of `claim` is gone: the console flag is cleared unless a later page has claimed the
// console since (after this page's shell had ended); that page keeps it.
void release_console(app::SessionRegistry& registry, const ConsoleClaim& claim);

}  // namespace harbix::ssh
