#pragma once
// The default page's quick connect: the host types of its choice and the login each one
// means, taken from the deskora settings.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace harbix::workspace {

inline constexpr std::array<std::string_view, 3> kQuickHostTypes = {"deskora server", "deskora server-docker",
                                                                    "deskora 3v client"};
inline constexpr std::size_t kQuickDefaultType = 1;  // "deskora server-docker" is selected

struct QuickLogin {
  std::string user;
  std::string password;
  std::string port;
};

// The login of a host type, from the loaded settings: the VDI user and its password on 22;
// root with the VDI root password on the container port; root with the client's root
// password (empty when not set) on 22. nullopt for another text.
std::optional<QuickLogin> quick_login(std::string_view host_type);

}  // namespace harbix::workspace
