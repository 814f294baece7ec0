#include "app/settings_form.h"

#include <algorithm>

#include "app/credentials.h"
#include "app/globals.h"

namespace harbix::app {

SettingsForm settings_form_from_globals() {
  SettingsForm f;
  f.max_thread = std::clamp(globals.max_thread.load(), 1, 60);
  f.timeout = std::clamp(globals.timeout.load(), 1, 60);
  f.wssh_port = globals.wssh_port;
  f.download_path = globals.download_path;
  f.vdi_root_pwd = globals.vdi_root_pwd;
  f.docker_port = globals.docker_port;
  f.vdi_user = globals.vdi_user;
  f.vdi_user_pwd = globals.vdi_user_pwd;
  f.vdi_mysql_pwd = globals.vdi_mysql_pwd;
  return f;
}

void apply_settings(const SettingsForm& form, IniFile& config, const std::filesystem::path& file) {
  const int max_thread = std::clamp(form.max_thread, 1, 60);
  const int timeout = std::clamp(form.timeout, 1, 60);
  globals.max_thread = max_thread;
  globals.timeout = timeout;
  globals.vdi_root_pwd = form.vdi_root_pwd;
  globals.docker_port = form.docker_port;
  globals.vdi_user = form.vdi_user;
  globals.vdi_user_pwd = form.vdi_user_pwd;
  globals.vdi_mysql_pwd = form.vdi_mysql_pwd;
  globals.download_path = form.download_path;

  config.set("ssh", "max_thread", std::to_string(max_thread));
  config.set("ssh", "timeout", std::to_string(timeout));
  config.set("deskora", "vdi_root_pwd", encrypt_message(form.vdi_root_pwd));
  config.set("deskora", "vdi_user_pwd", encrypt_message(form.vdi_user_pwd));
  config.set("deskora", "mysql_pwd", encrypt_message(form.vdi_mysql_pwd));
  config.set("deskora", "docker_port", form.docker_port);
  config.set("deskora", "vdi_user", form.vdi_user);
  config.set("deskora", "wssh_port", form.wssh_port);
  config.set("ssh", "download_path", form.download_path);
  config.write(file);
}

}  // namespace harbix::app
