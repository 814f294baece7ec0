#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "workspace/remote_save.h"

namespace harbix::workspace {
namespace {

TEST(RemoteSave, UploadsACopyWithoutCarriageReturnsAndDeletesIt) {
  test::TempDir dir;
  std::string uploaded, remote;
  auto result = save_remote_copy("第一行\r\nline 2\r\n", "/etc/app/配置.conf",
                                 [&](const std::filesystem::path& local, const std::string& to) {
                                   uploaded = test::read_file(local);
                                   remote = to;
                                 },
                                 dir / "data" / "tmp");
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(uploaded, "第一行\nline 2\n");
  EXPECT_EQ(remote, "/etc/app/配置.conf");
  EXPECT_EQ(result.temp_file, dir / "data" / "tmp" / std::filesystem::u8path("配置.conf"));
  EXPECT_FALSE(std::filesystem::exists(result.temp_file));
}

TEST(RemoteSave, FailedUploadKeepsTheCopyAndNamesIt) {
  test::TempDir dir;
  auto result = save_remote_copy("x", "/root/a.sh",
                                 [](const auto&, const auto&) { throw std::runtime_error("Permission denied"); },
                                 dir / "tmp");
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(std::filesystem::exists(result.temp_file));
  EXPECT_EQ(test::read_file(result.temp_file), "x");
  EXPECT_EQ(save_failure_message(result),
            "upload faild: Permission denied. 临时文件存放在" + (dir / "tmp" / "a.sh").string());
}

TEST(RemoteSave, LexerFollowsTheFileName) {
  struct Case {
    const char* path;
    int lexer;
  } const cases[] = {{"/a/b.py", 3}, {"/a/index.html", 2}, {"/a/x.htm", 2}, {"/etc/libvirt/vm.xml", 2},
                     {"/a/run.sh", 1}, {"/a/py", 1}, {"/a.py/file", 1}, {"noext", 1}};
  for (const auto& c : cases) EXPECT_EQ(lexer_for_path(c.path), c.lexer) << c.path;
}

}  // namespace
}  // namespace harbix::workspace
