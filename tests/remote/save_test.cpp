#include <gtest/gtest.h>

#include <set>

#include "support/temp_dir.h"
#include "remote/save.h"

namespace harbix::remote {
namespace {

TEST(RemoteSave, UploadsACopyOfEveryByteAndDeletesIt) {
  test::TempDir dir;
  std::string uploaded, remote;
  auto result = save_remote_copy(
      "第一行\r\nline 2\r\n", "10.0.0.5:22", "/etc/app/配置.conf",
      [&](const std::filesystem::path& local, const std::string& to) {
        uploaded = test::read_file(local);
        remote = to;
      },
      dir / "data" / "tmp");
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(uploaded, "第一行\r\nline 2\r\n") << "the file's own line endings are kept";
  EXPECT_EQ(remote, "/etc/app/配置.conf");
  EXPECT_EQ(result.temp_file.parent_path(), dir / "data" / "tmp");
  EXPECT_TRUE(result.temp_file.filename().u8string().ends_with(u8"-配置.conf")) << result.temp_file;
  EXPECT_FALSE(std::filesystem::exists(result.temp_file));
}

TEST(RemoteSave, FailedUploadKeepsTheCopyAndNamesIt) {
  test::TempDir dir;
  auto result = save_remote_copy(
      "x", "10.0.0.5:22", "/root/a.sh", [](const auto&, const auto&) { throw std::runtime_error("Permission denied"); },
      dir / "tmp");
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(std::filesystem::exists(result.temp_file));
  EXPECT_EQ(test::read_file(result.temp_file), "x");
  EXPECT_EQ(save_failure_message(result),
            "upload faild: Permission denied. 临时文件存放在" + result.temp_file.string());
}

// Failed saves keep their copies, so a copy must belong to one remote file only: files of the
// same name in other folders or on other hosts get their own.
TEST(RemoteSave, EachRemoteFileHasItsOwnCopy) {
  test::TempDir dir;
  struct Save {
    const char* origin;
    const char* path;
    const char* text;
  } const saves[] = {{"10.0.0.5:22", "/etc/a/app.conf", "a"},
                     {"10.0.0.5:22", "/etc/b/app.conf", "b"},
                     {"10.0.0.6:22", "/etc/a/app.conf", "c"},
                     {"10.0.0.5:2222", "/etc/a/app.conf", "d"}};
  std::set<std::filesystem::path> copies;
  for (const auto& s : saves) {
    auto r = save_remote_copy(
        s.text, s.origin, s.path, [](const auto&, const auto&) { throw std::runtime_error("x"); }, dir / "tmp");
    copies.insert(r.temp_file);
    EXPECT_TRUE(r.temp_file.filename().string().ends_with("-app.conf")) << r.temp_file;
  }
  ASSERT_EQ(copies.size(), 4u);
  std::set<std::string> texts;
  for (const auto& c : copies) texts.insert(test::read_file(c));
  EXPECT_EQ(texts, (std::set<std::string>{"a", "b", "c", "d"})) << "no copy was written over";

  auto again = save_remote_copy(
      "e", "10.0.0.5:22", "/etc/a/app.conf", [](const auto&, const auto&) { throw std::runtime_error("x"); },
      dir / "tmp");
  EXPECT_TRUE(copies.count(again.temp_file)) << "the same remote file keeps its one copy";
}

// Remote names are the remote host's: on Windows a backslash, a drive or a device name in them
// would lead the copy out of data/tmp.
TEST(RemoteSave, CopiesStayInTheTemporaryFolderWhateverTheRemoteName) {
  test::TempDir dir;
  std::string long_name(100, 'n');
  long_name.append("中文名字很长").append(100, 'm').append(".log");
  const char* const names[] = {
      "/srv/..\\..\\evil.txt",  "/srv/C:\\Windows\\win.ini", "/srv/D:evil.txt", "/srv/a:b*c?d\"e<f>g|h.txt",
      "/srv/\x01tab\there.txt", "/srv/trailing. ",           "/srv/CON",        "/srv/bad\xFF\xFEname.txt"};
  std::vector<std::string> cases(std::begin(names), std::end(names));
  cases.push_back("/srv/" + long_name);
  for (const auto& remote : cases) {
    auto r = save_remote_copy(
        "x", "h:22", remote, [](const auto&, const auto&) { throw std::runtime_error("x"); }, dir / "tmp");
    ASSERT_FALSE(r.temp_file.empty()) << remote << ": " << r.error;
    EXPECT_EQ(r.temp_file.parent_path(), dir / "tmp") << remote;
    const std::string name = r.temp_file.filename().string();
    EXPECT_EQ(name.find_first_of("\\/:*?\"<>|"), std::string::npos) << name;
    for (unsigned char c : name) EXPECT_GE(c, 0x20) << name;
    EXPECT_NE(name.back(), '.') << name;
    EXPECT_NE(name.back(), ' ') << name;
    EXPECT_LE(name.size(), 120u) << name;
    EXPECT_EQ(test::read_file(r.temp_file), "x") << remote;
  }
  auto kept = save_remote_copy(
      "x", "h:22", "/srv/" + long_name, [](const auto&, const auto&) { throw std::runtime_error("x"); }, dir / "tmp");
  EXPECT_TRUE(kept.temp_file.filename().string().ends_with(".log")) << "the extension survives shortening";
  EXPECT_NE(kept.temp_file.filename().string().find("nnnn"), std::string::npos) << "and the name's start";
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
}  // namespace harbix::remote
