#include "ssh/root.h"

#include <thread>

#include "app/globals.h"
#include "app/text.h"
#include "ssh/channel.h"
#include "ssh/error.h"
#include "ssh/ssh_client.h"

namespace harbix::ssh {

using app::globals;

void write_line(Channel& shell, std::string_view text) {
  std::string line(text);
  line += '\n';
  shell.write(line);
}

SuSettings su_settings() { return {globals.vdi_user.get(), globals.vdi_root_pwd.get()}; }

bool becomes_root_by_su(std::string_view username, const SuSettings& settings) {
  return !settings.vdi_user.empty() && username == settings.vdi_user;
}

void su_in_shell(Channel& shell, const SuSettings& settings) {
  write_line(shell, "su");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  write_line(shell, settings.root_password);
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
  read_shell_until(shell, [&](std::string_view t) { return (trim ? app::trim(t) : t).ends_with(password_prompt); });
  write_line(shell, globals.vdi_root_pwd.get());
  read_shell_until(shell, [](std::string_view t) { return t.ends_with("# "); });
}

}  // namespace harbix::ssh
