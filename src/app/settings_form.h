#pragma once
// What the settings dialog edits, and how confirming it takes effect: the shared state takes
// the values at once (except the web terminal port, which the running server keeps until the
// next start) and the main frame's copy of config.ini gets them, credentials as tokens.

#include <filesystem>
#include <string>

#include "app/ini_file.h"
#include "app/settings.h"

namespace harbix::app {

struct SettingsForm {
  int max_thread = 1;
  int timeout = 1;
  std::string wssh_port;
  std::string download_path;
  std::string vdi_root_pwd;
  std::string docker_port;
  std::string vdi_user;
  std::string vdi_user_pwd;
  std::string vdi_mysql_pwd;
};

// The dialog's initial values, from the shared state.
SettingsForm settings_form_from_globals();

// Applies a confirmed dialog and rewrites `file` from `config`. Spin values are kept in 1..60.
void apply_settings(const SettingsForm& form, IniFile& config, const std::filesystem::path& file = kConfigFile);

}  // namespace harbix::app
