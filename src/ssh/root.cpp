#include "ssh/root.h"

#include <thread>

#include "app/globals.h"
#include "ssh/channel.h"
#include "ssh/error.h"
#include "ssh/ssh_client.h"

namespace harbix::ssh {

using app::globals;

namespace {

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::string_view trimmed(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

void write_line(Channel& ch, std::string_view text) {
  std::string line(text);
  line += '\n';
  ch.write(line);
}

}  // namespace

bool becomes_root_by_su(std::string_view username) {
  std::string vdi_user = globals.vdi_user.get();
  return !vdi_user.empty() && username == vdi_user;
}

void su_in_shell(Channel& shell) {
  write_line(shell, "su");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  write_line(shell, globals.vdi_root_pwd.get());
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

std::string read_shell_until(Channel& shell, const std::function<bool(const std::string&)>& done) {
  std::string text;
  char piece[9999];
  while (!done(text)) {
    std::size_t n = shell.read(piece, sizeof piece);
    if (n == 0) throw Error(Error::Kind::closed, "The shell ended before its prompt appeared");
    text.append(piece, n);
  }
  return text;
}

void su_at_prompt(Channel& shell, std::string_view password_prompt, bool trim) {
  write_line(shell, "LANG=C su");
  read_shell_until(shell, [&](const std::string& t) { return ends_with(trim ? trimmed(t) : t, password_prompt); });
  write_line(shell, globals.vdi_root_pwd.get());
  read_shell_until(shell, [](const std::string& t) { return ends_with(t, "# "); });
}

}  // namespace harbix::ssh
