#include <gtest/gtest.h>

#include <unistd.h>

#include <stop_token>

#include "ssh/error.h"
#include "ssh/lab_env.h"
#include "ssh/sftp.h"
#include "ssh/ssh_client.h"
#include "support/temp_dir.h"
#include "remote/replace.h"

namespace harbix::remote {
namespace {

class RemoteReplaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& lab = test::LabEnv::get();
    if (!lab.up()) GTEST_FAIL() << "the lab is not running: start it with scripts/lab up (or run scripts/test)";
    conn_ = std::make_shared<ssh::sshClient>(lab["LAB_CONTROLLER"], 22, lab["LAB_USER"], lab["LAB_USER_PWD"]);
    conn_->connect(10);
    // One folder per test process: ctest runs the cases of this file side by side.
    folder_ = conn_->recv("printf %s \"$HOME\"") + "/replace-test-" + std::to_string(::getpid());
    sh("rm -rf '" + folder_ + "'; mkdir '" + folder_ + "'");
    sftp_ = conn_->get_sftp();
  }
  void TearDown() override {
    if (sftp_) sftp_->close();
    if (conn_) {
      sh("chmod -R u+w '" + folder_ + "'; rm -rf '" + folder_ + "'");
      conn_->close();
    }
  }
  std::string sh(const std::string& command) { return conn_->recv(command); }
  std::filesystem::path local(const std::string& text) {
    auto file = dir_ / "new.txt";
    test::write_file(file, text);
    return file;
  }

  test::TempDir dir_;
  std::shared_ptr<ssh::sshClient> conn_;
  std::shared_ptr<ssh::Sftp> sftp_;
  std::string folder_;
};

TEST_F(RemoteReplaceTest, EveryWayPutsTheWholeNewFileInPlace) {
  ASSERT_TRUE(sftp_->has_extension("posix-rename@openssh.com")) << "the lab runs OpenSSH";
  struct Case {
    const char* name;
    bool exists;
    bool posix_rename;
    ReplaceWay way;
  } const cases[] = {
      {"over a file, in one step", true, true, ReplaceWay::posix_rename},
      {"over a file, where the server has no posix-rename", true, false, ReplaceWay::remove_and_rename},
      {"a new file", false, true, ReplaceWay::posix_rename},
      {"a new file, plain rename", false, false, ReplaceWay::rename},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string remote = folder_ + "/f.conf";
    sh("rm -f '" + remote + "'");
    if (c.exists) sh("printf old > '" + remote + "' && chmod 640 '" + remote + "'");
    ReplaceOptions options;
    options.posix_rename = c.posix_rename;
    EXPECT_EQ(replace_remote_file(*sftp_, local(std::string(300000, 'n')), remote, options), c.way);
    EXPECT_EQ(sh("cat '" + remote + "'"), std::string(300000, 'n'));
    if (c.exists) {
      EXPECT_EQ(sh("stat -c %a '" + remote + "'"), "640\n");
    }
    EXPECT_EQ(sh("ls -A '" + folder_ + "'"), "f.conf\n") << "no temporary file is left";
  }
}

TEST_F(RemoteReplaceTest, AnUploadStoppedMidwayChangesNothing) {
  const std::string remote = folder_ + "/f.conf";
  sh("printf 'old content' > '" + remote + "'");
  std::stop_source stop;
  ReplaceOptions options;
  options.stop = stop.get_token();
  options.progress = [&](std::uint64_t done, std::uint64_t) {
    if (done > 0) stop.request_stop();
  };
  try {
    replace_remote_file(*sftp_, local(std::string(8 << 20, 'x')), remote, options);
    ADD_FAILURE() << "the stopped upload succeeded";
  } catch (const ssh::Error& e) {
    EXPECT_EQ(e.kind(), ssh::Error::Kind::cancelled) << e.what();
  }
  EXPECT_EQ(sh("cat '" + remote + "'"), "old content");
  EXPECT_EQ(sh("ls -A '" + folder_ + "'"), "f.conf\n") << "the partial upload is removed";

  // A folder that refuses new files: the save fails and the file stays as it was.
  sh("chmod 555 '" + folder_ + "'");
  EXPECT_THROW(replace_remote_file(*sftp_, local("new"), remote), ssh::SftpError);
  EXPECT_EQ(sh("cat '" + remote + "'"), "old content");
}

}  // namespace
}  // namespace harbix::remote
