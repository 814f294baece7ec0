#include "ssh/ssh_client.h"

#include <algorithm>
#include <charconv>
#include <thread>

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
  std::lock_guard lock(link_mutex_);
  return connect_locked(timeout);
}

std::shared_ptr<Client> sshClient::connect_locked(std::optional<int> timeout) {
  LoginOptions o;
  o.host = host.get();
  o.port = port.value();
  o.username = username.get();
  o.password = password.get();
  o.timeout = session_timeout(timeout);
  ssh->connect(o);
  open_shell_locked();
  return ssh;
}

// A shell ("xterm") on the current connection; the configured VDI user becomes root in it.
void sshClient::open_shell_locked() {
  auto ch = ssh->invoke_shell("xterm");
  channel = ch;
  SuSettings su = su_settings();
  if (becomes_root_by_su(username.get(), su)) su_in_shell(*ch, su);
}

std::shared_ptr<Channel> sshClient::ensure_shell(std::optional<int> timeout) {
  std::lock_guard lock(link_mutex_);
  auto ch = channel.get();
  auto t = ssh->get_transport();
  const bool connected = t && t->is_active();
  if (ch && connected && !ch->is_closed()) return ch;
  if (connected) {
    try {
      open_shell_locked();
      return channel.get();
    } catch (const Error&) {
      // the connection failed under us: log in anew below
    }
  }
  connect_locked(timeout);
  return channel.get();
}

void sshClient::server_connect() {
  std::lock_guard lock(link_mutex_);
  VdiLogin login = vdi_server_login();
  username = login.username;
  password = login.password;
  port = login.port;
  LoginOptions o;
  o.host = host.get();
  o.port = login.port;
  o.username = login.username;
  o.password = login.password;
  o.timeout = session_timeout(std::nullopt);
  ssh->connect(o);
  auto ch = ssh->invoke_shell();
  channel = ch;
  if (login.container)
    write_line(*ch, "LANG=C su");  // the container login is root already
  else
    su_at_prompt(*ch, ":", true);
  // Whatever sources the file right after the connect (nova in another shell) must find it, so
  // the connect returns once the shell is back at its prompt after the file.
  write_line(*ch, std::string(kMakeAdminSrc) + "; " + kAdminSrcDone);
  const auto deadline = std::chrono::steady_clock::now() + o.timeout;
  std::string seen;
  char piece[4096];
  for (;;) {
    const std::size_t at = seen.find(kAdminSrcWritten);
    if (at != std::string::npos && std::string_view(seen).substr(at).ends_with("# ")) break;
    std::optional<std::size_t> n = ch->read_until(piece, sizeof piece, deadline);
    if (!n) {
      app::logger()->warn("{}: the administrator environment was not written within {} ms", host.get(),
                          o.timeout.count());
      break;
    }
    if (*n == 0) throw Error(Error::Kind::closed, "The shell ended before the administrator environment was written");
    seen.append(piece, *n);
  }
}

std::string sshClient::server_recv(const std::string& command) {
  if (globals.is_docker) return recv(command);
  auto ch = ssh->invoke_shell();
  su_at_prompt(*ch, ": ", false);
  write_line(*ch, command);
  std::string text = read_shell_until(*ch, [](std::string_view t) { return t.ends_with("# "); });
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

std::string sshClient::recv(const std::string& command) {
  auto ch = ssh->exec_command(command);
  std::string out;
  char piece[32768];
  while (std::size_t n = ch->read(piece, sizeof piece)) out.append(piece, n);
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

std::shared_ptr<Sftp> sshClient::get_sftp() { return ssh->open_sftp(); }

void sshClient::upload(const std::string& local_path, const std::string& remote_path, bool with_gauge) {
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
  std::lock_guard lock(link_mutex_);
  close_locked();
}

void sshClient::close_locked() {
  if (auto ch = channel.get()) ch->close();
  ssh->close();
}

bool sshClient::linkok() noexcept {
  std::shared_ptr<Channel> tested_channel;
  std::shared_ptr<Transport> tested;
  try {
    tested_channel = channel.get();
    if (!tested_channel) return false;
    tested = ssh->get_transport();
    if (tested && tested->is_active()) {
      tested->send_ignore();
      return true;
    }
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

}  // namespace harbix::ssh
