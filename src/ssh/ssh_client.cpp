#include "ssh/ssh_client.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <thread>

#include "app/gui_thread.h"
#include "app/logging.h"
#include "app/text.h"
#include "ssh/channel.h"
#include "ssh/error.h"
#include "ssh/root.h"
#include "ssh/sftp.h"

namespace harbix::ssh {

using app::globals;

namespace {

// The caller's limit in seconds, else the configured connection timeout (10 s when unset).
std::chrono::seconds session_timeout(std::optional<int> timeout) {
  int seconds = timeout.value_or(globals.timeout.load());
  return std::chrono::seconds(seconds > 0 ? seconds : 10);
}

// Written beside the file and renamed over it, so that a shell sourcing it while another session
// connects never reads it half written or empty.
constexpr const char* kMakeAdminSrc =
    "orvo-config-controller --make_src > /root/admin.src.$$ && mv -f /root/admin.src.$$ /root/admin.src";
// Echoed after the file is written; the quotes keep the typed line from matching it.
constexpr const char* kAdminSrcDone = "echo admin.src.\"\"written";
constexpr std::string_view kAdminSrcWritten = "admin.src.written";

// How long a login waits for the engineer to type a key's passphrase.
constexpr std::chrono::minutes kPassphraseWait{5};

using TapMaker = std::function<std::shared_ptr<ChannelTap>(const sshClient&)>;
app::Shared<TapMaker>& new_shell_tap() {
  static app::Shared<TapMaker> make;
  return make;
}

}  // namespace

int Port::value() const {
  std::string t = text_.get();
  std::string_view s = app::trim(t);
  int port = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), port);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || port < 1 || port > 65535)
    throw Error(Error::Kind::connect, "Invalid port: " + t);
  return port;
}

sshClient::sshClient(std::string host_, Port port_, std::string username_, std::string password_,
                     std::optional<int> idx_)
    : host(std::move(host_)),
      port(std::move(port_)),
      username(std::move(username_)),
      password(std::move(password_)),
      idx(idx_),
      ssh(std::make_shared<Client>()) {}

std::shared_ptr<Channel> sshClient::shell() const {
  auto ch = channel.get();
  if (!ch) throw Error(Error::Kind::closed, "Not connected");
  return ch;
}

std::shared_ptr<Client> sshClient::connect(std::optional<int> timeout) {
  app::forbid_gui_wait("sshClient::connect");
  const std::uint64_t epoch = close_epoch_.load();
  std::lock_guard lock(link_mutex_);
  check_not_closed(epoch);
  return connect_locked(timeout, epoch);
}

void sshClient::check_not_closed(std::uint64_t epoch) const {
  if (close_epoch_.load() != epoch) throw Error(Error::Kind::cancelled, "The session was closed");
}

// The key or agent of the login; a key's passphrase, when it needs one and the engineer gave
// none, comes from the run's store (asked once, on the GUI thread) before anything is sent.
void sshClient::add_credentials(LoginOptions& o) const {
  switch (auth.get()) {
    case AuthMethod::key_file: {
      PrivateKey key;
      key.file = key_file.get();
      if (key.file.empty()) throw Error(Error::Kind::auth, "没有选择私钥文件");
      const std::u8string name(key.file.begin(), key.file.end());
      key.text = read_private_key_file(std::filesystem::path(name));
      if (private_key_encrypted(key.text)) {
        key.passphrase = passphrase.get();
        if (key.passphrase.empty())
          key.passphrase =
              program_passphrases().get(key.file, key.text, std::chrono::steady_clock::now() + kPassphraseWait);
      }
      o.key = std::move(key);
      break;
    }
    case AuthMethod::agent:
      o.agent = true;
      break;
    case AuthMethod::password:
      break;
  }
}

std::optional<sshClient::KeyCredentials> sshClient::key_credentials() const {
  if (auth.get() == AuthMethod::password) return std::nullopt;
  LoginOptions o;
  add_credentials(o);
  return KeyCredentials{std::move(o.key), o.agent};
}

LoginOptions sshClient::login_options(std::optional<int> timeout) const {
  LoginOptions o;
  o.host = host.get();
  o.port = port.value();
  o.username = username.get();
  o.password = password.get();
  add_credentials(o);
  o.timeout = session_timeout(timeout);
  o.keepalive = globals.keepalive.load();
  o.request_timeout = session_timeout(std::nullopt);
  // From the connection's pump thread; the hook outlives this object.
  o.on_lost = [hook = on_lost_](const std::string& why) {
    if (auto report = hook->get()) report(why);
  };
  return o;
}

std::shared_ptr<Client> sshClient::connect_locked(std::optional<int> timeout, std::uint64_t epoch) {
  LoginOptions o = login_options(timeout);
  // A close() from here on finds the login's transport and shuts it.
  o.created = [this, epoch](const std::shared_ptr<Transport>& t) {
    if (close_epoch_.load() != epoch) t->cancel();
  };
  ssh->connect(o);
  try {
    check_not_closed(epoch);
    open_shell_locked(std::chrono::steady_clock::now() + o.timeout);
    check_not_closed(epoch);
  } catch (...) {
    close_locked();
    throw;
  }
  return ssh;
}

// A shell ("xterm") on the current connection; the configured VDI user becomes root in it.
void sshClient::open_shell_locked(std::chrono::steady_clock::time_point deadline) {
  auto ch = ssh->invoke_shell("xterm");
  // Before the root switch, so that a log shows it (with its password masked).
  std::shared_ptr<ChannelTap> tap = shell_tap_.get();
  if (!tap && !tap_chosen_) {
    if (auto make = new_shell_tap().get()) {
      tap = make(*this);
      shell_tap_ = tap;
    }
  }
  if (tap) ch->set_tap(tap);
  SuSettings su = su_settings();
  if (becomes_root_by_su(username.get(), su)) {
    try {
      su_in_shell(*ch, su, deadline);
    } catch (const Error& e) {
      app::logger()->error("{}: {}", host.get(), e.what());
      ch->close();
      throw;
    }
  }
  channel = ch;
}

std::shared_ptr<Channel> sshClient::ensure_shell(std::optional<int> timeout) {
  app::forbid_gui_wait("sshClient::ensure_shell");
  const std::uint64_t epoch = close_epoch_.load();
  std::lock_guard lock(link_mutex_);
  check_not_closed(epoch);
  auto ch = channel.get();
  auto t = ssh->get_transport();
  const bool connected = t && t->is_active();
  if (ch && connected && !ch->is_closed()) return ch;
  if (connected) {
    try {
      open_shell_locked(std::chrono::steady_clock::now() + session_timeout(timeout));
      return channel.get();
    } catch (const Error& e) {
      if (e.kind() == Error::Kind::auth) throw;  // the root switch failed: a new login would too
      // the connection failed under us: log in anew below
    }
  }
  check_not_closed(epoch);
  connect_locked(timeout, epoch);
  if (auto hook = on_logged_in_again_.get()) hook();
  return channel.get();
}

void sshClient::server_connect() {
  app::forbid_gui_wait("sshClient::server_connect");
  const std::uint64_t epoch = close_epoch_.load();
  std::lock_guard lock(link_mutex_);
  check_not_closed(epoch);
  VdiLogin login = vdi_server_login();
  username = login.username;
  password = login.password;
  port = login.port;
  LoginOptions o = login_options(std::nullopt);
  o.port = login.port;
  o.username = login.username;
  o.password = login.password;
  o.created = [this, epoch](const std::shared_ptr<Transport>& t) {
    if (close_epoch_.load() != epoch) t->cancel();
  };
  ssh->connect(o);
  const auto deadline = std::chrono::steady_clock::now() + o.timeout;
  try {
    check_not_closed(epoch);
    auto ch = ssh->invoke_shell();
    channel = ch;
    if (login.container)
      write_line(*ch, "LANG=C su");  // the container login is root already
    else
      su_at_prompt(*ch, deadline);
    check_not_closed(epoch);
    write_admin_src(*ch, o.timeout);
  } catch (...) {
    close_locked();
    throw;
  }
}

// Whatever sources the file right after the connect (nova in another shell) must find it, so
// the connect returns once the shell is back at its prompt after the file.
void sshClient::write_admin_src(Channel& ch, std::chrono::milliseconds limit) {
  write_line(ch, std::string(kMakeAdminSrc) + "; " + kAdminSrcDone);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string seen;
  char piece[4096];
  for (;;) {
    const std::size_t at = seen.find(kAdminSrcWritten);
    if (at != std::string::npos && std::string_view(seen).substr(at).ends_with("# ")) break;
    std::optional<std::size_t> n = ch.read_until(piece, sizeof piece, deadline);
    if (!n) {
      app::logger()->warn("{}: the administrator environment was not written within {} ms", host.get(),
                          limit.count());
      break;
    }
    if (*n == 0) throw Error(Error::Kind::closed, "The shell ended before the administrator environment was written");
    seen.append(piece, *n);
  }
}

std::string sshClient::server_recv(const std::string& command, std::optional<std::chrono::seconds> limit) {
  app::forbid_gui_wait("sshClient::server_recv");
  if (globals.is_docker) return recv(command, limit);
  const auto login_deadline = std::chrono::steady_clock::now() + session_timeout(std::nullopt);
  auto ch = ssh->invoke_shell();
  std::string text;
  try {
    su_at_prompt(*ch, login_deadline);
    write_line(*ch, command);
    const auto deadline = std::chrono::steady_clock::now() + limit.value_or(session_timeout(std::nullopt));
    text = read_shell_until(*ch, [](std::string_view t) { return t.ends_with("# "); }, deadline);
  } catch (const Error& e) {
    ch->close();
    if (e.kind() == Error::Kind::timeout)
      throw Error(Error::Kind::timeout, "No answer to the command within the time limit: " + command);
    throw;
  }
  ch->close();
  // Drop the echoed command (first line) and the prompt (last line).
  std::vector<std::string_view> lines = app::split(text, '\n');
  std::string out;
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    if (i > 1) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string sshClient::recv(const std::string& command, std::optional<std::chrono::seconds> limit) {
  app::forbid_gui_wait("sshClient::recv");
  const auto deadline = std::chrono::steady_clock::now() + limit.value_or(session_timeout(std::nullopt));
  auto ch = ssh->exec_command(command);
  std::string out;
  char piece[32768];
  for (;;) {
    std::optional<std::size_t> n = ch->read_until(piece, sizeof piece, deadline);
    if (!n) {
      ch->close();
      throw Error(Error::Kind::timeout, "No answer to the command within the time limit: " + command);
    }
    if (*n == 0) break;
    out.append(piece, *n);
  }
  return out;
}

void sshClient::write_shell(std::string_view text) {
  shell()->write_until(text, std::chrono::steady_clock::now() + session_timeout(std::nullopt));
}

void sshClient::send(std::string_view command) {
  std::string line(command);
  line += '\n';
  write_shell(line);
}

void sshClient::send_only(std::string_view text) { write_shell(text); }

void sshClient::send_withlog(std::string_view command) {
  app::logger()->info("{}: {}", host.get(), command);
  send(command);
}

std::shared_ptr<Sftp> sshClient::get_sftp() {
  app::forbid_gui_wait("sshClient::get_sftp");
  return ssh->open_sftp();
}

void sshClient::upload(const std::string& local_path, const std::string& remote_path, bool with_gauge) {
  app::forbid_gui_wait("sshClient::upload");
  auto sftp = get_sftp();
  Progress progress;
  if (with_gauge)
    progress = [this](std::uint64_t done, std::uint64_t total) {
      if (auto g = gauge.get()) g->SetValue(total ? static_cast<int>(100 * done / total) : 100);
    };
  try {
    sftp->put(local_path, remote_path, progress);
  } catch (...) {
    sftp->close();
    throw;
  }
  sftp->close();
}

void sshClient::download(const std::string& local_path, const std::string& remote_path) {
  app::forbid_gui_wait("sshClient::download");
  auto sftp = get_sftp();
  try {
    sftp->get(remote_path, local_path);
  } catch (...) {
    sftp->close();
    throw;
  }
  sftp->close();
}

void sshClient::close() {
  ++close_epoch_;
  // Whatever runs on the session fails at once on its shut socket; a login under way that owns
  // the lock frees what it made itself.
  ssh->cancel();
  std::unique_lock lock(link_mutex_, std::try_to_lock);
  if (lock.owns_lock()) close_locked();
}

void sshClient::close_locked() {
  if (auto ch = channel.get()) ch->close();
  ssh->close();
}

bool sshClient::is_connected() const noexcept {
  try {
    auto ch = channel.get();
    auto t = ssh->get_transport();
    return ch && !ch->is_closed() && t && t->is_active();
  } catch (...) {
    return false;
  }
}

void sshClient::set_on_lost(std::function<void(const std::string&)> on_lost) { on_lost_->set(std::move(on_lost)); }

void sshClient::set_on_logged_in_again(std::function<void()> hook) { on_logged_in_again_.set(std::move(hook)); }

bool sshClient::linkok() noexcept {
  app::forbid_gui_wait("sshClient::linkok");
  std::shared_ptr<Channel> tested_channel;
  std::shared_ptr<Transport> tested;
  try {
    tested_channel = channel.get();
    if (!tested_channel) return false;
    tested = ssh->get_transport();
    // A few seconds are an answer from any live server; the configured timeout when shorter.
    const auto limit = std::min<std::chrono::milliseconds>(session_timeout(std::nullopt), std::chrono::seconds(5));
    if (tested && tested->is_active() && tested->probe(limit)) return true;
  } catch (...) {
    // a failed send means a dead peer: close below
  }
  try {
    // Only what was tested is closed: a login or close under way, or one that has already
    // replaced the connection, owns what it makes.
    std::unique_lock lock(link_mutex_, std::try_to_lock);
    if (lock.owns_lock() && channel.get() == tested_channel && ssh->get_transport() == tested) close_locked();
  } catch (...) {
    // closing a dead session may fail; it is closed either way
  }
  return false;
}

std::optional<ConsoleClaim> claim_console(app::SessionRegistry& registry, const std::string& host,
                                          const std::string& username, const std::string& password) {
  std::lock_guard lock(registry.mutex());
  auto session = registry.find_locked(host);
  if (!session || session->reconnecting || session->username.get() != username ||
      session->password.get() != password)
    return std::nullopt;
  auto ch = session->channel.get();
  if (!ch) return std::nullopt;
  const bool live = !ch->is_closed() && ch->transport().is_active();
  ConsoleClaim claim{session, !live, false};
  if (!session->console) {
    session->console = true;
    claim.set_flag = true;
  } else if (live) {
    return std::nullopt;  // shown by another page: that one keeps it
  }
  // Until the shell is back, a second page gets a login of its own instead of a second
  // reconnect of the same session.
  if (claim.reopen) session->reconnecting = true;
  claim.ticket = ++session->console_claim;
  return claim;
}

std::shared_ptr<Channel> open_console(app::SessionRegistry& registry, const ConsoleClaim& claim,
                                      std::optional<int> timeout) {
  auto undo = [&](bool failed) {
    std::lock_guard lock(registry.mutex());
    claim.session->reconnecting = false;
    if (failed && claim.set_flag) claim.session->console = false;
  };
  if (!claim.reopen) return claim.session->channel.get();
  try {
    auto ch = claim.session->ensure_shell(timeout);
    undo(false);
    return ch;
  } catch (...) {
    undo(true);
    throw;
  }
}

void release_console(app::SessionRegistry& registry, const std::string& host) {
  std::lock_guard lock(registry.mutex());
  if (auto session = registry.find_locked(host)) session->console = false;
}

void release_console(app::SessionRegistry& registry, const ConsoleClaim& claim) {
  std::lock_guard lock(registry.mutex());
  if (claim.session->console_claim == claim.ticket) claim.session->console = false;
}

void set_new_shell_tap(std::function<std::shared_ptr<ChannelTap>(const sshClient& session)> make) {
  new_shell_tap() = std::move(make);
}

void sshClient::set_shell_tap(std::shared_ptr<ChannelTap> tap) {
  tap_chosen_ = true;
  shell_tap_ = tap;
  if (auto ch = channel.get()) ch->set_tap(std::move(tap));
}

std::shared_ptr<ChannelTap> sshClient::shell_tap() const { return shell_tap_.get(); }

}  // namespace harbix::ssh
