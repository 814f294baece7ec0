#pragma once
// The SSH library's client object as the rest of the program sees it: one host-key policy
// for the client's whole life and the current connection, which a reconnect replaces.
// Thread-safe: any thread may log in, open channels or close.

#include <memory>
#include <mutex>
#include <string>

#include "ssh/host_key.h"
#include "ssh/transport.h"

namespace harbix::ssh {

class Channel;
class Sftp;

class Client {
 public:
  // The default policy is the program's known_hosts check (program_host_keys()); where none
  // is installed, an unknown host key is accepted and remembered while this client lives.
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void set_missing_host_key_policy(std::shared_ptr<HostKeyPolicy> policy);
  std::shared_ptr<HostKeyPolicy> missing_host_key_policy() const;

  // Logs in (LoginOptions::policy is this client's policy); the earlier connection, if any,
  // is closed first. Throws ssh::Error with libssh's text.
  void connect(LoginOptions options);
  // The current connection; null before the first login and after close().
  std::shared_ptr<Transport> get_transport() const;
  // An interactive shell on a pseudo-terminal.
  std::shared_ptr<Channel> invoke_shell(const std::string& term = "xterm", int cols = 80, int rows = 24);
  // A command channel, its input already closed.
  std::shared_ptr<Channel> exec_command(const std::string& command);
  std::shared_ptr<Sftp> open_sftp();
  void close();
  // Never waits: shuts the socket of a login under way and of the current connection, so that
  // everyone waiting on either fails at once. close() frees them afterwards.
  void cancel() noexcept;

 private:
  std::shared_ptr<Transport> live_transport() const;

  mutable std::mutex mutex_;
  mutable std::shared_ptr<HostKeyPolicy> policy_;  // chosen at first use when not set
  std::shared_ptr<Transport> transport_;
  std::weak_ptr<Transport> logging_in_;  // the login under way, for cancel()
};

}  // namespace harbix::ssh
