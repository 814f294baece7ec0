#include "workspace/quick_connect.h"

#include "app/globals.h"

namespace harbix::workspace {

std::optional<QuickLogin> quick_login(std::string_view host_type) {
  using app::globals;
  if (host_type == kQuickHostTypes[0]) return QuickLogin{globals.vdi_user.get(), globals.vdi_user_pwd.get(), "22"};
  if (host_type == kQuickHostTypes[1]) return QuickLogin{"root", globals.vdi_root_pwd.get(), globals.docker_port.get()};
  if (host_type == kQuickHostTypes[2]) return QuickLogin{"root", globals.client_root_pwd.get(), "22"};
  return std::nullopt;
}

}  // namespace harbix::workspace
