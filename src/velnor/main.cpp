// The web terminal server on its own: for tests and for use without the main window. It
// serves with an empty session registry and reads config.ini from the working folder.

#include <filesystem>
#include <string>
#include <vector>

#include <cstdlib>

#include "app/credentials.h"
#include "app/ini_file.h"
#include "app/logging.h"
#include "app/settings.h"
#include "velnor/start.h"

int main(int argc, char** argv) {
  using namespace harbix;
  app::setup_error_log();
  // Only the settings a login uses; the window's other settings are not needed here.
  try {
    app::IniFile config;
    config.read(app::kConfigFile);
    if (auto t = config.get("ssh", "timeout")) app::globals.timeout = std::atoi(t->c_str());
    if (auto u = config.get("deskora", "vdi_user")) app::globals.vdi_user = *u;
    if (auto p = config.get("deskora", "vdi_root_pwd")) app::globals.vdi_root_pwd = app::read_credential(*p);
  } catch (const std::exception& e) {
    app::logger()->error("config.ini: {}", e.what());
  }
  std::vector<std::string> switches(argv + 1, argv + argc);
  velnor::start(switches);
  return 1;  // start() only returns when the server could not run
}
