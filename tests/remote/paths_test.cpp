// Path rules of the file browsers: entry paths, going up, free names and the local names of
// remote entries, which never lead outside their folder whatever the server sends.
#include <gtest/gtest.h>

#include <set>

#include "remote/paths.h"

namespace harbix::remote {
namespace {

TEST(RemotePaths, EntryPathAndGoingUp) {
  struct Entry {
    const char* dir;
    const char* name;
    const char* path;
  } entries[] = {{"/", "etc", "/etc"}, {"/root", "a b.txt", "/root/a b.txt"}, {"/home/u", "中文", "/home/u/中文"}};
  for (const auto& e : entries) EXPECT_EQ(entry_path(e.dir, e.name), e.path);
  struct Up {
    const char* from;
    const char* to;
  } ups[] = {{"/root", "/"}, {"/", "/"}, {"/a/b/c", "/a/b"}, {"/a/b/", "/a"}, {"", "/"}, {"//x//y", "/x"}};
  for (const auto& u : ups) EXPECT_EQ(parent_path(u.from), u.to) << u.from;
  EXPECT_EQ(remote_name("/a/b c"), "b c");
  EXPECT_EQ(remote_name("/a/b/"), "b");
  EXPECT_EQ(remote_name("/"), "");
}

TEST(RemotePaths, FreeNameCountsBeforeTheExtension) {
  struct Case {
    const char* path;
    std::set<std::string> taken;
    const char* free;
  } cases[] = {
      {"/r/NewFolder", {}, "/r/NewFolder"},
      {"/r/NewFolder", {"/r/NewFolder"}, "/r/NewFolder_1"},
      {"/r/NewFolder", {"/r/NewFolder", "/r/NewFolder_1"}, "/r/NewFolder_2"},
      {"/r/a.tar.gz", {"/r/a.tar.gz"}, "/r/a.tar_1.gz"},
      {"/r.d/.bashrc", {"/r.d/.bashrc"}, "/r.d/.bashrc_1"},
      {"C:\\x.y\\新建文件夹", {"C:\\x.y\\新建文件夹"}, "C:\\x.y\\新建文件夹_1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(free_name(c.path, [&](const std::string& p) { return c.taken.count(p) > 0; }), c.free) << c.path;
}

TEST(RemotePaths, UploadNameReplacesBlanks) {
  EXPECT_EQ(upload_name("a b.txt"), "a_b.txt");
  EXPECT_EQ(upload_name(" x  y "), "_x__y_");
  EXPECT_EQ(upload_name("中文"), "中文");
}

TEST(RemotePaths, RemoteNamesStayInsideTheLocalFolder) {
  const std::filesystem::path folder = "/tmp/target";
  for (const char* bad : {"", ".", ".."}) EXPECT_EQ(local_child(folder, bad), std::nullopt) << bad;
  struct Case {
    const char* name;
    const char* local;
  } cases[] = {
      {"plain.txt", "plain.txt"},
      {"../../etc/passwd", ".._.._etc_passwd"},
      {"/etc/passwd", "_etc_passwd"},
      {"..\\..\\x", ".._.._x"},
      {"a/..", "a_.."},
      {"...", "..."},
      {"中文 名字", "中文 名字"},
  };
  for (const auto& c : cases) {
    auto got = local_child(folder, c.name);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->parent_path(), folder) << c.name;
    EXPECT_EQ(got->filename().string(), c.local) << c.name;
  }
}

}  // namespace
}  // namespace harbix::remote
