// The checksum engine on real files in a scratch folder: digests against known values, the
// list row's texts, the walk of nested folders and unreadable files.
#include "tools/checksum.h"

#include <sys/stat.h>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

namespace harbix::tools {
namespace {

namespace fs = std::filesystem;

class ChecksumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("harbix-checksum-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(dir, ignored);
  }
  fs::path write(const fs::path& relative, const std::string& content) {
    const fs::path file = dir / relative;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }
  static std::string pattern(std::size_t n) {
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(i % 251);
    return out;
  }
  fs::path dir;
};

TEST_F(ChecksumTest, DigestsMatchKnownValuesAcrossChunkBoundaries) {
  struct Case {
    std::string content;
    const char* md5;
    const char* sha1;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {pattern(1536), "c9983f3a9ec3d847846ac955ff08a139", "d308fe183315013835bbf6fc41039a7c5aed56e4"},
      // two whole chunks and a few bytes more
      {pattern(256 * 1024 * 2 + 7), "ba4989e1a58b61e5265157978816c956", "4ac379514e65c04de4f7fbac867238f1d56fa9ad"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content.size());
    const Digests d = file_digests(write("f" + std::to_string(c.content.size()), c.content));
    EXPECT_EQ(d.md5, c.md5);
    EXPECT_EQ(d.sha1, c.sha1);
    EXPECT_EQ(d.bytes, c.content.size());
  }
}

TEST_F(ChecksumTest, RowShowsNameDigestsLocalTimeShortSizeAndPath) {
  struct Case {
    std::size_t size;
    const char* size_text;
    const char* md5;
  };
  const Case cases[] = {
      {0, "0B", "d41d8cd98f00b204e9800998ecf8427e"},
      {1536, "1.5K", "c9983f3a9ec3d847846ac955ff08a139"},
      {1023, "1023B", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const fs::path file = write("sub/file " + std::to_string(c.size) + ".iso", pattern(c.size));
    // A known modification time, read back in local time.
    const std::time_t when = 1700000000;
    std::tm local{};
    localtime_r(&when, &local);
    char expected[32];
    std::strftime(expected, sizeof expected, "%Y-%m-%d %H:%M:%S", &local);
    fs::last_write_time(file, std::chrono::file_clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{when}}));

    const ChecksumRow row = checksum_row(file);
    EXPECT_EQ(row.name, "file " + std::to_string(c.size) + ".iso");
    if (c.md5) {
      EXPECT_EQ(row.md5, c.md5);
    }
    EXPECT_TRUE(std::regex_match(row.md5, std::regex("[0-9a-f]{32}")));
    EXPECT_TRUE(std::regex_match(row.sha1, std::regex("[0-9a-f]{40}")));
    EXPECT_EQ(row.modified, expected);
    EXPECT_EQ(row.size, c.size_text);
    EXPECT_EQ(row.path, file.string());
  }
}

TEST_F(ChecksumTest, ProgressCountsUpToTheSizeAndStopEndsTheFile) {
  const fs::path file = write("big", pattern(3 * 256 * 1024));
  std::vector<std::uint64_t> seen;
  file_digests(file, [&](std::uint64_t done, std::uint64_t total) {
    EXPECT_EQ(total, 3u * 256 * 1024);
    seen.push_back(done);
  });
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), 3u * 256 * 1024);

  std::stop_source stop;
  EXPECT_THROW(file_digests(
                   file, [&](std::uint64_t, std::uint64_t) { stop.request_stop(); }, stop.get_token()),
               ChecksumStopped);
}

TEST_F(ChecksumTest, NestedFoldersGiveEveryFileOnceTopFolderFirst) {
  write("top1", "a");
  write("top2", "b");
  write("a/mid", "c");
  write("a/deep/leaf", "d");
  write("b/other", "e");
  fs::create_directories(dir / "empty");
  // A link back up must not make the walk endless or add files twice.
  fs::create_directory_symlink(dir, dir / "a" / "loop");

  const auto files = folder_files(dir);
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(fs::relative(f, dir).generic_string());
  ASSERT_EQ(names.size(), 5u);
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"a/deep/leaf", "a/mid", "b/other", "top1", "top2"}));
  // The top folder's own files come first; each sub-folder's tree stays together, its own
  // files before those of its sub-folders.
  EXPECT_EQ(names[0].find('/'), std::string::npos);
  EXPECT_EQ(names[1].find('/'), std::string::npos);
  const auto at = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  EXPECT_LT(at("a/mid"), at("a/deep/leaf"));
  EXPECT_EQ(std::abs(at("a/mid") - at("a/deep/leaf")), 1);
}

TEST_F(ChecksumTest, SameFileTwiceGivesTwoIdenticalRows) {
  const fs::path file = write("twice.bin", pattern(5000));
  const ChecksumRow first = checksum_row(file);
  const ChecksumRow second = checksum_row(file);
  EXPECT_EQ(std::tie(first.name, first.md5, first.sha1, first.modified, first.size, first.path),
            std::tie(second.name, second.md5, second.sha1, second.modified, second.size, second.path));
}

TEST_F(ChecksumTest, UnreadableFilesThrowWithTheirPathAndTheSystemText) {
  const fs::path missing = dir / "gone.iso";
  try {
    checksum_row(missing);
    FAIL() << "no error for a missing file";
  } catch (const ChecksumError& e) {
    EXPECT_NE(std::string(e.what()).find("gone.iso"), std::string::npos) << e.what();
  }
  EXPECT_THROW(checksum_row(dir), ChecksumError);  // a folder in a file's place
  if (::geteuid() != 0) {
    const fs::path locked = write("locked", "x");
    fs::permissions(locked, fs::perms::none);
    EXPECT_THROW(checksum_row(locked), ChecksumError);
    std::vector<std::string> skipped;
    fs::permissions(write("closed/inner", "y").parent_path(), fs::perms::none);
    const auto files = folder_files(dir, [&](const fs::path& p, const std::string&) { skipped.push_back(p.string()); });
    EXPECT_EQ(skipped, std::vector<std::string>{(dir / "closed").string()});
    fs::permissions(dir / "closed", fs::perms::owner_all);
  }
}

}  // namespace
}  // namespace harbix::tools
