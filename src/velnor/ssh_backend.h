#pragma once
// The SSH side of a login: takes over a registered session's shell when the credentials
// match, else logs in anew on a transport of its own. Called on the login pool's threads.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "ssh/root.h"
#include "ssh/ssh_client.h"
#include "velnor/channel.h"
#include "velnor/host_keys.h"

namespace harbix::app {
class SessionRegistry;
}  // namespace harbix::app

namespace harbix::ssh {
class Channel;
class Transport;
struct HostKey;
class HostKeyPolicy;
}  // namespace harbix::ssh

namespace harbix::velnor {

// A transport channel as the worker sees it.
class TransportChannel : public ShellChannel {
 public:
  explicit TransportChannel(std::shared_ptr<ssh::Channel> channel);
  int readiness_fd() const override;
  std::optional<std::size_t> read(std::string& out, std::size_t max) override;
  std::size_t write(std::string_view bytes) override;
  void resize(int columns, int rows) override;
  const std::shared_ptr<ssh::Channel>& channel() const { return channel_; }

 private:
  std::shared_ptr<ssh::Channel> channel_;
};

// Output a shown shell may hold before the remote side is held back. With the channel's
// `shown` overflow, what the page has not yet taken stays split between this buffer and
// libssh, so that libssh's window opens again only once the page caught up (Ctrl+C in a
// flood waits for less); this buffer takes the part libssh does not keep.
inline constexpr std::size_t kShownShellBuffer = 1536 * 1024;

// The program's settings as one login uses them.
struct LoginSettings {
  int timeout = 0;     // the connection timeout in seconds; 10 when 0 or less
  ssh::SuSettings su;  // whose new shells become root, and how
};

// Everything the backend works with, handed over by whoever starts the server.
struct BackendConfig {
  std::shared_ptr<HostKeyPolicy> host_keys;
  std::string forced_encoding;  // empty: detect
  // The workspace's sessions, whose shells a page with the same credentials takes over;
  // null: every page logs in on its own. Must outlive the backend.
  app::SessionRegistry* registry = nullptr;
  // Asked at each login, on the login pool's threads, so that changed settings apply to the
  // next login; unset: the defaults of LoginSettings.
  std::function<LoginSettings()> login_settings;
};

class SshBackend : public LoginBackend {
 public:
  explicit SshBackend(BackendConfig config);
  Attachment login(const LoginRequest& request) override;

  // The login time limit: the configured connection timeout, 10 s when unset.
  std::chrono::milliseconds login_timeout() const;
  // `locale charmap` of the connection's login shell, canonical, or "utf-8".
  static std::string detect_encoding(ssh::Transport& transport);

 private:
  Attachment new_login(const LoginRequest& request);
  // The key or agent of the registered session of the request's host, user and port.
  std::optional<ssh::sshClient::KeyCredentials> borrowed_credentials(const LoginRequest& request) const;
  // A registered session with the same credentials, when it may be taken over.
  std::optional<Attachment> take_over(const LoginRequest& request);
  std::string encoding_for(ssh::Transport& transport) const;
  LoginSettings settings() const;
  std::shared_ptr<ssh::HostKeyPolicy> host_key_policy(const LoginRequest& request) const;

  BackendConfig config_;
  std::shared_ptr<class KnownHostsAdapter> policy_;
};

}  // namespace harbix::velnor
