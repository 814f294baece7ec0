#include "velnor/ssh_backend.h"

#include <algorithm>
#include <thread>

#include "app/logging.h"
#include "app/text.h"
#include "ssh/channel.h"
#include "ssh/error.h"
#include "ssh/host_key.h"
#include "ssh/known_hosts.h"
#include "ssh/root.h"
#include "ssh/ssh_client.h"
#include "ssh/transport.h"
#include "velnor/encoding.h"
#include "velnor/private_key.h"

namespace harbix::velnor {
namespace {

auto log() { return app::logger("velnor"); }

constexpr std::size_t kReadStep = 64 * 1024;

bool allows(const std::vector<std::string>& methods, std::string_view m) {
  return std::ranges::find(methods, m) != methods.end();
}

// Output of one command on a channel with a pseudo-terminal; nullopt when it did not start.
std::optional<std::string> run_with_pty(ssh::Transport& transport, const std::string& command) {
  try {
    auto channel = transport.open_session();
    channel->request_pty("xterm", 80, 24);
    channel->exec(command);
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char buf[4096];
    while (out.size() < 65536) {
      auto n = channel->read_until(buf, sizeof buf, deadline);
      if (!n || *n == 0) break;
      out.append(buf, *n);
    }
    channel->close();
    return out;
  } catch (const std::exception& e) {
    log()->info("encoding detection: {} failed: {}", command, e.what());
    return std::nullopt;
  }
}

}  // namespace

// The server's host-key settings as the transport's policy.
class KnownHostsAdapter : public ssh::HostKeyPolicy {
 public:
  explicit KnownHostsAdapter(std::shared_ptr<velnor::HostKeyPolicy> keys) : keys_(std::move(keys)) {}
  void check(const ssh::HostKey& key) override {
    try {
      keys_->verify(host_lookup_name(key.host, key.port), {key.type, key.base64});
    } catch (const BadHostKey& e) {
      throw ssh::Error(ssh::Error::Kind::host_key, e.what());
    } catch (const UnknownHostKey& e) {
      throw ssh::Error(ssh::Error::Kind::host_key, e.what());
    }
  }

 private:
  std::shared_ptr<velnor::HostKeyPolicy> keys_;
};

TransportChannel::TransportChannel(std::shared_ptr<ssh::Channel> channel) : channel_(std::move(channel)) {}

int TransportChannel::readiness_fd() const { return channel_->fileno(); }

// Only what the worker can send now leaves the channel: what stays there holds the remote
// side back (the channel asks libssh for what it kept only when its buffer runs low). Read in
// steps of kReadStep, so that a key's echo costs no large buffer.
std::optional<std::size_t> TransportChannel::read(std::string& out, std::size_t max) {
  std::size_t got = 0;
  try {
    while (got < max) {
      auto data = channel_->try_read(std::min(kReadStep, max - got));
      if (!data) break;
      if (data->empty()) {
        if (got == 0) return 0;  // the end of the output; what came before it goes first
        break;
      }
      got += data->size();
      if (out.empty())
        out = std::move(*data);
      else
        out += *data;
    }
  } catch (const ssh::Error& e) {
    if (got == 0) throw ChannelError(e.what(), true);
    // What was read goes out; the failure comes again with the next read.
  }
  if (got == 0) return std::nullopt;
  return got;
}

std::size_t TransportChannel::write(std::string_view bytes) {
  try {
    return channel_->write_some(bytes);
  } catch (const ssh::Error& e) {
    throw ChannelError(e.what(), true);
  }
}

void TransportChannel::resize(int columns, int rows) { channel_->resize_pty(columns, rows); }

SshBackend::SshBackend(BackendConfig config)
    : config_(std::move(config)), policy_(std::make_shared<KnownHostsAdapter>(config_.host_keys)) {}

// A page of the program for one of its sessions (a copy tab) is a login of the program and
// checks the host's key as the program does; every other login keeps the server's own
// `policy`, `hostfile` and `syshostfile`.
std::shared_ptr<ssh::HostKeyPolicy> SshBackend::host_key_policy(const LoginRequest& r) const {
  if (config_.registry)
    if (auto program = ssh::program_host_keys())
      if (auto session = config_.registry->find(r.hostname)) {
        int port = -1;
        try {
          port = session->port.value();
        } catch (const std::exception&) {
        }
        if (port == r.port) return program;
      }
  return policy_;
}

LoginSettings SshBackend::settings() const {
  return config_.login_settings ? config_.login_settings() : LoginSettings{};
}

std::chrono::milliseconds SshBackend::login_timeout() const {
  int seconds = settings().timeout;
  return std::chrono::seconds(seconds > 0 ? seconds : 10);
}

std::string SshBackend::detect_encoding(ssh::Transport& transport) {
  for (const char* command : {"$SHELL -ilc \"locale charmap\"", "$SHELL -ic \"locale charmap\""}) {
    auto out = run_with_pty(transport, command);
    if (!out) continue;
    std::string_view v = app::trim(*out);
    if (v.empty() || !std::ranges::all_of(v, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) continue;
    if (auto name = canonical_encoding(v)) return *name;
  }
  log()->warn("Could not detect the default encoding.");
  return "utf-8";
}

std::string SshBackend::encoding_for(ssh::Transport& transport) const {
  return config_.forced_encoding.empty() ? detect_encoding(transport) : config_.forced_encoding;
}

Attachment SshBackend::login(const LoginRequest& request) {
  if (auto taken = take_over(request)) return std::move(*taken);
  return new_login(request);
}

std::optional<ssh::sshClient::KeyCredentials> SshBackend::borrowed_credentials(const LoginRequest& r) const {
  if (!config_.registry) return std::nullopt;
  auto session = config_.registry->find(r.hostname);
  if (!session || session->username.get() != r.username) return std::nullopt;
  try {
    if (session->port.value() != r.port) return std::nullopt;
  } catch (const ssh::Error&) {
    return std::nullopt;
  }
  return session->key_credentials();
}

Attachment SshBackend::new_login(const LoginRequest& r) {
  std::optional<ssh::PrivateKey> key;
  if (!r.privatekey.empty()) {
    parse_private_key(r.privatekey, r.passphrase, r.key_filename);  // the reply's key messages
    key = ssh::PrivateKey{r.privatekey, r.passphrase};
  }
  // A further page of a workspace session that logs in by key or agent (a copy tab carries no
  // password): the same key or agent as the session's.
  bool agent = false;
  if (!key && r.password.empty()) {
    try {
      if (auto creds = borrowed_credentials(r)) {
        key = std::move(creds->key);
        agent = creds->agent;
      }
    } catch (const ssh::Error& e) {
      throw LoginError(e.what());
    }
  }
  std::string where = r.hostname + ":" + std::to_string(r.port);
  std::shared_ptr<ssh::Transport> transport;
  try {
    transport = ssh::Transport::open(r.hostname, r.port, r.username, login_timeout(), host_key_policy(r).get());
  } catch (const ssh::Error& e) {
    log()->error("login to {} failed: {}", where, e.what());
    if (e.kind() == ssh::Error::Kind::connect) throw LoginError("Unable to connect to " + where);
    throw LoginError(e.what());
  }

  // Public key, then password, then keyboard-interactive with the verification code.
  auto two_factor = [&] {
    auto result = transport->auth_kbdint([&](const std::string&, const std::string&,
                                             const std::vector<std::string>& prompts) {
      std::vector<std::string> answers;
      for (const std::string& p : prompts) {
        std::string prompt = app::to_lower(app::trim(p));
        if (prompt.starts_with("password")) {
          answers.push_back(r.password);
        } else if (prompt.starts_with("verification")) {
          if (r.totp.empty()) throw LoginError("Need a verification code for 2fa.");
          answers.push_back(r.totp);
        } else {
          throw LoginError("Unknown prompt: " + p);
        }
      }
      return answers;
    });
    return result == ssh::AuthResult::success;
  };
  bool done = false;
  try {
    std::vector<std::string> methods = transport->auth_methods();
    bool usable = ((key || agent) && allows(methods, "publickey")) || allows(methods, "password") ||
                  allows(methods, "keyboard-interactive");
    if (!usable) throw LoginError("Bad authentication type.");
    if (key && allows(methods, "publickey")) {
      auto result = transport->auth_publickey(*key);
      if (result == ssh::AuthResult::success) done = true;
      if (result == ssh::AuthResult::partial) {
        methods = transport->auth_methods();
        if (allows(methods, "keyboard-interactive") || allows(methods, "password")) done = two_factor();
      }
    }
    if (!done && agent && allows(methods, "publickey"))
      done = transport->auth_agent({}) == ssh::AuthResult::success;
    if (!done && allows(methods, "password") && !((key || agent) && r.password.empty())) {
      auto result = transport->auth_password(r.password);
      done = result == ssh::AuthResult::success;
      if (result == ssh::AuthResult::partial) {
        methods = transport->auth_methods();
        if (allows(methods, "keyboard-interactive")) done = two_factor();
      }
    }
    // A server that asks for the password through keyboard-interactive, or wants a code.
    if (!done && allows(methods, "keyboard-interactive") && (!allows(methods, "password") || !r.totp.empty()))
      done = two_factor();
    if (!done) throw LoginError("Authentication failed.");
    transport->start();
  } catch (const LoginError& e) {
    log()->error("login to {} as {} failed: {}", where, r.username, e.what());
    transport->close();
    throw;
  } catch (const ssh::Error& e) {
    log()->error("login to {} as {} failed: {}", where, r.username, e.what());
    transport->close();
    if (e.kind() == ssh::Error::Kind::connect) throw LoginError("Unable to connect to " + where);
    if (e.kind() == ssh::Error::Kind::auth) throw LoginError("Authentication failed.");
    throw LoginError(e.what());
  }

  try {
    auto channel = transport->open_session();
    channel->request_pty("xterm", 80, 24);
    channel->invoke_shell();
    // Flow control: a page that falls behind holds the remote shell back.
    channel->set_overflow(ssh::Channel::Overflow::shown, kShownShellBuffer);
    ssh::SuSettings su = settings().su;
    if (ssh::becomes_root_by_su(r.username, su))
      ssh::su_in_shell(*channel, su, std::chrono::steady_clock::now() + login_timeout());
    if (!r.totp.empty()) channel->write(r.totp + "\n");
    Attachment a;
    a.encoding = r.encoding.empty() ? encoding_for(*transport) : r.encoding;
    a.encode_input = input_encoder(a.encoding);
    a.channel = std::make_shared<TransportChannel>(channel);
    a.destination = where;
    // The server's own connection ends with its page.
    a.release = [transport, channel] {
      channel->close();
      transport->close();
    };
    return a;
  } catch (const ssh::Error& e) {
    log()->error("shell on {} failed: {}", where, e.what());
    transport->close();
    throw LoginError(e.what());
  }
}

}  // namespace harbix::velnor
