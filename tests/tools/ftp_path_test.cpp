// Where client paths land: the virtual path a client's text names, and the file behind it,
// with planted links that try to lead out of the home folder.
#include <fstream>
#include <optional>

#include "tools/ftp_path.h"

namespace harbix::tools {
namespace {

namespace fs = std::filesystem;

struct VirtualCase {
  const char* cwd;
  const char* arg;
  const char* expected;
};

TEST(FtpVirtualPath, StaysUnderTheRootWhateverTheClientSends) {
  const VirtualCase cases[] = {
      {"/", "", "/"},
      {"/a/b", "", "/a/b"},
      {"/", "file.txt", "/file.txt"},
      {"/a", "b/c", "/a/b/c"},
      {"/a", "/x", "/x"},
      {"/a/b", "..", "/a"},
      {"/", "..", "/"},
      {"/", "../../../etc/passwd", "/etc/passwd"},
      {"/a", "../../..", "/"},
      {"/a", "./././b", "/a/b"},
      {"/a", "b/../../../c", "/c"},
      {"/", "//a///b//", "/a/b"},
      {"/", "..\\..\\windows", "/windows"},
      {"/a", "\\b", "/b"},
      {"/", "/../../tmp/x", "/tmp/x"},
      {"/", "...", "/..."},
      {"/", "a b/ c ", "/a b/ c "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(virtual_path(c.cwd, c.arg), std::optional<std::string>(c.expected)) << c.cwd << " + " << c.arg;
}

TEST(FtpVirtualPath, RefusesANulByte) { EXPECT_EQ(virtual_path("/", std::string("a\0b", 3)), std::nullopt); }

TEST(FtpVirtualPath, BaseName) {
  EXPECT_EQ(base_name("/"), "");
  EXPECT_EQ(base_name("/a/b.txt"), "b.txt");
}

class FtpHome : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("ftp_path_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    home = root / "home";
    fs::create_directories(home / "sub");
    fs::create_directories(root / "outside");
    std::ofstream(root / "outside" / "secret.txt") << "secret";
    std::ofstream(home / "sub" / "in.txt") << "in";
    home = fs::canonical(home);
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root, home;
};

TEST_F(FtpHome, PlainPathsLandInsideTheHome) {
  EXPECT_EQ(resolve_in_home(home, "/"), home);
  EXPECT_EQ(resolve_in_home(home, "/sub/in.txt"), home / "sub" / "in.txt");
  // Not there yet: where a stored file will be created.
  EXPECT_EQ(resolve_in_home(home, "/sub/new/deeper.txt"), home / "sub" / "new" / "deeper.txt");
}

TEST_F(FtpHome, LinksThatLeadOutOrDangleAreRefused) {
  fs::create_directory_symlink(root / "outside", home / "abs_out");
  fs::create_directory_symlink("../../outside", home / "sub" / "rel_out");
  fs::create_symlink(root / "outside" / "secret.txt", home / "secret_link");
  fs::create_symlink(root / "outside" / "not_yet", home / "dangling");
  fs::create_directory_symlink(home / "sub", home / "inner");
  struct Case {
    const char* vpath;
    std::optional<fs::path> expected;
  } cases[] = {
      {"/abs_out", std::nullopt},
      {"/abs_out/secret.txt", std::nullopt},
      {"/abs_out/new.txt", std::nullopt},
      {"/sub/rel_out/secret.txt", std::nullopt},
      {"/secret_link", std::nullopt},
      {"/dangling", std::nullopt},  // storing through it would create the file outside
      {"/inner/in.txt", home / "sub" / "in.txt"},
      {"/inner/new.txt", home / "sub" / "new.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_in_home(home, c.vpath), c.expected) << c.vpath;
}

TEST_F(FtpHome, AListingShowsLinksInsideAsTheirTargetAndNoneThatLeadOut) {
  fs::create_directory_symlink(root / "outside", home / "dir_out");
  fs::create_symlink(root / "outside" / "secret.txt", home / "file_out");
  fs::create_symlink("../outside/secret.txt", home / "relative_out");
  fs::create_symlink(home / "gone", home / "dangling");
  fs::create_symlink(home / "sub" / "in.txt", home / "file_in");
  fs::create_directory_symlink("sub", home / "dir_in");
  const std::pair<const char*, std::optional<fs::path>> cases[] = {
      {"sub", home / "sub"},          {"dir_out", std::nullopt},  {"file_out", std::nullopt},
      {"relative_out", std::nullopt}, {"dangling", std::nullopt}, {"file_in", home / "sub" / "in.txt"},
      {"dir_in", home / "sub"},
  };
  for (const auto& [name, shown] : cases) EXPECT_EQ(listable(home, home / name), shown) << name;
}

TEST(FtpPathText, NamesThatAreNotUtf8HaveNoPathAndNoText) {
  EXPECT_EQ(path_to_utf8(path_from_utf8("\xe6\xb5\x8b.txt")), "\xe6\xb5\x8b.txt");
  EXPECT_THROW(path_from_utf8("\xed\xa0\x80"), FtpNameError);
  EXPECT_THROW(path_from_utf8("\xc0\xaf"), FtpNameError);
  // Bytes on disk that are no UTF-8, as Linux allows.
  EXPECT_THROW(path_to_utf8(fs::path(std::string("bad\xff.txt"))), FtpNameError);
}

TEST_F(FtpHome, DotDotNamesNeverReachTheDisk) {
  EXPECT_EQ(resolve_in_home(home, "/../outside/secret.txt"), std::nullopt);
  EXPECT_EQ(resolve_in_home(home, "/sub/../../outside"), std::nullopt);
}

TEST(FtpIsWithin, ComparesWholeNames) {
  EXPECT_TRUE(is_within("/srv/ftp", "/srv/ftp"));
  EXPECT_TRUE(is_within("/srv/ftp", "/srv/ftp/a/b"));
  EXPECT_FALSE(is_within("/srv/ftp", "/srv/ftp2"));
  EXPECT_FALSE(is_within("/srv/ftp", "/srv"));
  EXPECT_TRUE(is_within("/srv/ftp/", "/srv/ftp/x"));
}

}  // namespace
}  // namespace harbix::tools
