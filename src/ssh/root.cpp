#include "ssh/root.h"

#include <algorithm>

#include "app/globals.h"
#include "app/text.h"
#include "ssh/channel.h"
#include "ssh/error.h"
#include "ssh/ssh_client.h"

namespace harbix::ssh {

using app::globals;

namespace {

using Clock = std::chrono::steady_clock;

std::string_view last_line(std::string_view text) {
  const std::size_t nl = text.find_last_of('\n');
  return nl == std::string_view::npos ? text : text.substr(nl + 1);
}

bool ends_with_colon(std::string_view line) {
  return line.ends_with(":") || line.ends_with("\xef\xbc\x9a");  // "：", as Chinese locales print it
}

// A shell prompt that is not root's: the last line ends in "$" or ">".
bool user_prompt(std::string_view line) { return line.ends_with("$") || line.ends_with(">"); }

}  // namespace

void write_line(Channel& shell, std::string_view text) {
  std::string line(text);
  line += '\n';
  shell.write(line);
}

SuSettings su_settings() { return {globals.vdi_user.get(), globals.vdi_root_pwd.get()}; }

bool becomes_root_by_su(std::string_view username, const SuSettings& settings) {
  return !settings.vdi_user.empty() && username == settings.vdi_user;
}

std::string plain_terminal_text(std::string_view output) {
  std::string out;
  out.reserve(output.size());
  for (std::size_t i = 0; i < output.size(); ++i) {
    const char c = output[i];
    if (c == '\r') continue;
    if (c != '\x1b') {
      out += c;
      continue;
    }
    if (i + 1 >= output.size()) break;
    const char kind = output[i + 1];
    if (kind == '[') {  // CSI: parameters, then one final byte in @..~
      std::size_t j = i + 2;
      while (j < output.size() && !(output[j] >= '@' && output[j] <= '~')) ++j;
      i = j;
    } else if (kind == ']') {  // OSC: up to BEL or ESC backslash
      std::size_t j = i + 2;
      while (j < output.size() && output[j] != '\a' && !(output[j] == '\x1b' && j + 1 < output.size())) ++j;
      i = (j < output.size() && output[j] == '\x1b') ? j + 1 : j;
    } else {
      i += 1;  // a two-byte sequence
    }
  }
  return out;
}

SuStep su_step(std::string_view output) {
  const std::string text = plain_terminal_text(output);
  const std::string_view line = app::trim(last_line(text));
  if (line.ends_with("#")) return SuStep::root;
  if (ends_with_colon(line)) return SuStep::asks_password;
  if (user_prompt(line)) {
    for (std::string_view l : app::split(text, '\n'))
      if (app::trim(l).starts_with("su:")) return SuStep::refused;
  }
  return SuStep::waiting;
}

std::string last_said_line(std::string_view output) {
  const std::string text = plain_terminal_text(output);
  std::vector<std::string_view> lines = app::split(text, '\n');
  // su's own complaint when there is one; else the last line with something in it.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (app::trim(*it).starts_with("su:")) return std::string(app::trim(*it));
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (!app::trim(*it).empty()) return std::string(app::trim(*it));
  return {};
}

std::string read_shell_until(Channel& shell, const std::function<bool(const std::string&)>& done,
                             Clock::time_point deadline) {
  std::string text;
  char piece[9999];
  while (!done(text)) {
    std::optional<std::size_t> n = shell.read_until(piece, sizeof piece, deadline);
    if (!n) throw Error(Error::Kind::timeout, text);
    if (*n == 0) throw Error(Error::Kind::closed, "The shell ended before its prompt appeared");
    text.append(piece, *n);
  }
  return text;
}

namespace {

[[noreturn]] void su_failed(std::string_view seen, std::string_view why) {
  std::string line = last_said_line(seen);
  if (line.empty()) line = std::string(why);
  throw Error(Error::Kind::auth, std::string(kSuFailed) + ": " + line);
}

// Reads until `step` of what came since the mark is conclusive; the whole transcript grows in
// `seen`. A deadline or an ended shell is a failure of the switch.
SuStep read_su_step(Channel& shell, std::string& seen, std::size_t mark, Clock::time_point deadline) {
  char piece[9999];
  for (;;) {
    const SuStep step = su_step(std::string_view(seen).substr(mark));
    if (step != SuStep::waiting) return step;
    std::optional<std::size_t> n;
    try {
      n = shell.read_until(piece, sizeof piece, deadline);
    } catch (const Error& e) {
      su_failed(seen, e.what());
    }
    if (!n) su_failed("", "su did not answer in time");
    if (*n == 0) su_failed(seen, "the shell ended");
    seen.append(piece, *n);
  }
}

// The dialogue itself; `seen` keeps everything read.
void run_su(Channel& shell, const std::string& password, Clock::time_point deadline, std::string_view command,
            std::string& seen) {
  // What the shell printed before (its greeting and prompt) is not su's answer.
  while (std::optional<std::string> early = shell.try_read(9999)) {
    if (early->empty()) su_failed(seen, "the shell ended");
    seen += *early;
  }
  write_line(shell, command);
  SuStep step = read_su_step(shell, seen, seen.size(), deadline);
  if (step == SuStep::root) return;  // root already, nothing asked
  if (step != SuStep::asks_password) su_failed(seen, "su refused");
  shell.write_secret(password + "\n");
  const std::size_t after_password = seen.size();
  step = read_su_step(shell, seen, after_password, deadline);
  if (step != SuStep::root) su_failed(std::string_view(seen).substr(after_password), "su refused the password");
}

}  // namespace

void su_in_shell(Channel& shell, const SuSettings& settings, Clock::time_point deadline, std::string_view command,
                 bool give_back) {
  std::string seen;
  try {
    run_su(shell, settings.root_password, deadline, command, seen);
  } catch (...) {
    if (give_back) shell.unread(seen);
    throw;
  }
  if (give_back) shell.unread(seen);
}

VdiLogin vdi_server_login() {
  VdiLogin login;
  login.container = globals.is_docker;
  if (login.container) {
    login.username = "root";
    login.password = globals.vdi_root_pwd.get();
    login.port = Port(globals.docker_port.get()).value();
  } else {
    login.username = globals.vdi_user.get();
    login.password = globals.vdi_user_pwd.get();
    login.port = 22;
  }
  return login;
}

void su_at_prompt(Channel& shell, Clock::time_point deadline) {
  std::string seen;
  run_su(shell, globals.vdi_root_pwd.get(), deadline, "LANG=C su", seen);
}

}  // namespace harbix::ssh
