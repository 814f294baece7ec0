#include <gtest/gtest.h>

#include "app/globals.h"
#include "workspace/quick_connect.h"

namespace harbix::workspace {
namespace {

TEST(QuickConnectTest, EachHostTypeLogsInWithItsOwnSettings) {
  app::globals.vdi_user = "deskora";
  app::globals.vdi_user_pwd = "user-pw";
  app::globals.vdi_root_pwd = "root-pw";
  app::globals.docker_port = "2222";
  app::globals.client_root_pwd = "client%pw";
  struct Case {
    std::string_view type;
    const char* user;
    const char* password;
    const char* port;
  } const cases[] = {
      {kQuickHostTypes[0], "deskora", "user-pw", "22"},
      {kQuickHostTypes[1], "root", "root-pw", "2222"},
      {kQuickHostTypes[2], "root", "client%pw", "22"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    auto login = quick_login(c.type);
    ASSERT_TRUE(login);
    EXPECT_EQ(login->user, c.user);
    EXPECT_EQ(login->password, c.password);
    EXPECT_EQ(login->port, c.port);
  }
  app::globals.client_root_pwd = "";
  EXPECT_EQ(quick_login(kQuickHostTypes[2])->password, "") << "no setting: an empty password";
  EXPECT_FALSE(quick_login("ssh"));
  for (auto* field : {&app::globals.vdi_user, &app::globals.vdi_user_pwd, &app::globals.vdi_root_pwd,
                      &app::globals.docker_port, &app::globals.client_root_pwd})
    field->set("");
}

}  // namespace
}  // namespace harbix::workspace
