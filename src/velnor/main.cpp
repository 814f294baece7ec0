// The web terminal server on its own: for tests and for use without the main window. It has
// no workspace sessions to take over, and reads the settings of its logins from config.ini in
// the working folder.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/ini_file.h"
#include "app/logging.h"
#include "app/settings.h"
#include "app/settings_table.h"
#include "velnor/start.h"

int main(int argc, char** argv) {
  using namespace harbix;
  app::setup_error_log();
  // Only the settings a login uses; the window's other settings are not needed here.
  velnor::LoginSettings login;
  try {
    app::IniFile config;
    config.read(app::kConfigFile);
    login.timeout = std::atoi(app::read_setting(config, app::setting("timeout")).c_str());
    login.su.vdi_user = app::read_setting(config, app::setting("vdi_user"));
    login.su.root_password = app::read_setting(config, app::setting("vdi_root_pwd"));
  } catch (const std::exception& e) {
    app::logger()->error("config.ini: {}", e.what());
  }
  velnor::BackendConfig backend;
  backend.login_settings = [login] { return login; };
  std::vector<std::string> switches(argv + 1, argv + argc);
  velnor::start(switches, {}, std::move(backend));
  return 1;  // start() only returns when the server could not run
}
