#include "workspace/quick_connect.h"

#include "app/credentials.h"
#include "app/globals.h"
#include "app/ini_file.h"
#include "app/logging.h"

namespace harbix::workspace {

namespace {

std::string client_root_password(const std::filesystem::path& config) {
  app::IniFile ini;
  try {
    ini.read(config);
  } catch (const std::exception& e) {
    app::logger()->error("{}", e.what());
    return {};
  }
  return app::read_credential(ini.get("deskora", "client_root_pwd").value_or(""), "client_root_pwd");
}

}  // namespace

std::optional<QuickLogin> quick_login(std::string_view host_type, const std::filesystem::path& config) {
  using app::globals;
  if (host_type == kQuickHostTypes[0]) return QuickLogin{globals.vdi_user.get(), globals.vdi_user_pwd.get(), "22"};
  if (host_type == kQuickHostTypes[1]) return QuickLogin{"root", globals.vdi_root_pwd.get(), globals.docker_port.get()};
  if (host_type == kQuickHostTypes[2]) return QuickLogin{"root", client_root_password(config), "22"};
  return std::nullopt;
}

}  // namespace harbix::workspace
