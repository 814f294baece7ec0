// The inspector's node work on the lab's controller: locating an instance through nova and the
// database, and the console query in the node's interpreter, for both installation kinds, twice
// in a row on one console session; a shell that never shows the interpreter's prompt ends at
// the timeout.
#include <gtest/gtest.h>

#include <chrono>

#include "app/globals.h"
#include "app/validate.h"
#include "ssh/channel.h"
#include "ssh/lab_env.h"
#include "ssh/ssh_client.h"
#include "vdi/node_console.h"
#include "vdi/vdi_db.h"

namespace harbix::vdi {
namespace {

using namespace std::chrono_literals;

class NodeConsoleLab : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    HARBIX_REQUIRE_LAB();
    env_ = &env;
    app::globals.timeout = 10;
    app::globals.vdi_root_pwd = env["LAB_ROOT_PWD"];
    app::globals.docker_port = env["LAB_DOCKER_PORT"];
    app::globals.vdi_user = env["LAB_VDI_USER"];
    app::globals.vdi_user_pwd = env["LAB_VDI_USER_PWD"];
    app::globals.is_docker = GetParam();
    vdi_db::Account account;
    account.port = static_cast<unsigned>(env.port("LAB_MYSQL_PORT"));
    account.user = env["LAB_MYSQL_USER"];
    account.password = [pwd = env["LAB_MYSQL_PWD"]] { return pwd; };
    db_ = std::make_unique<vdi_db>(account);
    db_->set_host(env["LAB_MYSQL_HOST"]);
    db_->connect();
    console_ = std::make_shared<ssh::sshClient>(env["LAB_CONTROLLER"]);
    console_->server_connect();
  }
  void TearDown() override {
    if (console_) console_->close();
  }
  const test::LabEnv* env_ = nullptr;
  std::unique_ptr<vdi_db> db_;
  std::shared_ptr<ssh::sshClient> console_;
};

TEST_P(NodeConsoleLab, LocatesTheInstanceAndReadsItsConsoleTwiceInARow) {
  auto run = [&](const std::string& command) { return console_->server_recv(command); };
  EXPECT_EQ(locate_instance(*db_, run, "3f6c1e2a-8b4d-4c71-9e0a-5d2b7f9c1a01"),
            (InstanceNode{(*env_)["LAB_COMPUTE1"], (*env_)["LAB_COMPUTE1_NAME"], "instance-00000001"}));
  EXPECT_EQ(locate_instance(*db_, run, "f852b1d4-7a6e-435a-8192-3e4f5a6b7c07").domain_name, "instance-00000007");
  // Not an instance of the installation: nova's error line is not the form, so a ReplyError.
  EXPECT_THROW(locate_instance(*db_, run, "00000000-0000-0000-0000-000000000000"), ReplyError);

  std::shared_ptr<ssh::Channel> shell = console_->channel.get();
  ASSERT_TRUE(shell);
  ShellIo io = shell_io(*shell);
  for (int round = 0; round < 2; ++round) {
    VncConsole c = query_vnc_console(io, "e741a0c3-6f5d-4249-b081-2d3e4f5a6b06", GetParam(), 10s);
    EXPECT_TRUE(c.url.starts_with("https://" + (*env_)["LAB_CONTROLLER"] + ":6080/vnc_lite.html?token=")) << c.url;
    EXPECT_TRUE(app::is_https_url_with_host(c.url)) << c.url;
    EXPECT_EQ(c.password.size(), 8u) << "round " << round;
  }
}

TEST_P(NodeConsoleLab, AShellThatNeverShowsThePromptEndsAtTheTimeout) {
  std::shared_ptr<ssh::Channel> shell = console_->channel.get();
  ASSERT_TRUE(shell);
  ShellIo io = shell_io(*shell);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(converse(io, "sleep 30", 1s), ReplyError);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 5s);
}

INSTANTIATE_TEST_SUITE_P(Kinds, NodeConsoleLab, ::testing::Values(true, false),
                         [](const auto& kind) { return kind.param ? "container" : "traditional"; });

}  // namespace
}  // namespace harbix::vdi
