#pragma once
// sshClient: the program's one object for a login to one host: a password login, one
// long-lived interactive shell channel, one-off commands on their own channels, SFTP
// sessions and a liveness test. Shared by many threads at once (the workspace writes into
// the shell, the web terminal reads it, file browser, monitors and transfers open their own
// channels); every field is read and assigned whole, so no lock is needed around the object.
// `console` alone is guarded by the registry's mutex (globals.multi_ssh_conn.mutex()).

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/globals.h"
#include "ssh/client.h"
#include "ssh/gauge.h"

namespace harbix::ssh {

class Channel;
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
  app::Shared<std::optional<int>> idx;
  const std::shared_ptr<Client> ssh;                 // created with the object
  app::Shared<std::shared_ptr<Channel>> channel;     // the interactive shell, set by a login
  bool console = false;                              // under globals.multi_ssh_conn.mutex()
  app::Shared<std::shared_ptr<Gauge>> gauge;
  app::Shared<std::optional<std::string>> work_path;  // the file browser's remote folder

  // Logs in with the password and opens the shell ("xterm"); the configured VDI user then
  // becomes root with su. Without a time limit the configured connection timeout applies.
  std::shared_ptr<Client> connect(std::optional<int> timeout = std::nullopt);
  // Logs in to a VDI server as the settings say and becomes root in the shell.
  void server_connect();
  // One command as root on the VDI server; its output without the echo and the prompt.
  std::string server_recv(const std::string& command);
  // One command on its own channel: everything it wrote to standard output.
  std::string recv(const std::string& command);
  void send(std::string_view command);      // the command and a line feed, into the shell
  void send_only(std::string_view text);    // the text as it is
  void send_withlog(std::string_view command);
  std::shared_ptr<Sftp> get_sftp();         // a new SFTP session; the caller closes it
  void upload(const std::string& local_path, const std::string& remote_path, bool with_gauge = false);
  void download(const std::string& local_path, const std::string& remote_path);
  void close();
  // The liveness test: true when an ignore message could be sent; a dead session is closed.
  bool linkok() noexcept;

 private:
  std::shared_ptr<Channel> shell() const;
};

// A terminal page taking over a session's shell: under the registry's mutex, the session of
// `host` with exactly these credentials and no page attached gets its console flag set and
// is returned; otherwise null.
std::shared_ptr<sshClient> claim_console(app::SessionRegistry& registry, const std::string& host,
                                         const std::string& username, const std::string& password);
// The page is gone: the session's console flag is cleared (under the registry's mutex).
void release_console(app::SessionRegistry& registry, const std::string& host);

}  // namespace harbix::ssh
