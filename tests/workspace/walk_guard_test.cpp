// The walk guard under the browser's walk of a drop: link loops skipped with a note, every
// real file once, and a folder that cannot be read noted instead of thrown out of the upload's
// thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "support/temp_dir.h"
#include "workspace/browser_upload.h"
#include "workspace/saved_name.h"
#include "workspace/walk_guard.h"

namespace harbix::workspace {
namespace {

namespace fs = std::filesystem;

// The browser's walk of a drop: a link back into a folder on the path is skipped and noted,
// every real file comes once, and a folder it cannot read is noted, never thrown out of the
// upload's thread.
TEST(BrowserUploadPlan, LoopsAreSkippedAndAnUnreadableFolderIsNotedNotThrown) {
  test::TempDir d;
  for (const char* f : {"drop/a", "drop/sub/b", "drop/locked/c"}) {
    fs::create_directories((d / f).parent_path());
    test::write_file(d / f, "x");
  }
  fs::create_directory_symlink(".", d / "drop/X11");
  fs::create_directory_symlink("..", d / "drop/sub/up");
  fs::permissions(d / "drop/locked", fs::perms::none);
  const bool root_reads_anyway = ::access((d / "drop/locked").c_str(), R_OK) == 0;
  std::vector<std::string> made, remotes;
  WalkGuard guard;
  std::vector<BrowserUploadJob> jobs;
  EXPECT_NO_THROW(
      jobs = plan_browser_upload(
          {d / "drop"}, "/r", [&](const std::string& dir) { made.push_back(dir); }, [](const std::string&) {}, &guard));
  fs::permissions(d / "drop/locked", fs::perms::owner_all);
  for (const auto& j : jobs) remotes.push_back(j.remote);
  std::sort(remotes.begin(), remotes.end());
  if (root_reads_anyway)
    EXPECT_EQ(remotes, (std::vector<std::string>{"/r/drop/a", "/r/drop/locked/c", "/r/drop/sub/b"}));
  else
    EXPECT_EQ(remotes, (std::vector<std::string>{"/r/drop/a", "/r/drop/sub/b"}));
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made, (std::vector<std::string>{"/r/drop", "/r/drop/locked", "/r/drop/sub"}));
  std::size_t loops = 0, unreadable = 0;
  for (const auto& n : guard.notes()) {
    if (n.text == kLoopNote) ++loops;
    if (n.text.starts_with("读取目录失败：")) {
      ++unreadable;
      EXPECT_EQ(n.path, path_utf8(d / "drop/locked"));
    }
  }
  EXPECT_EQ(loops, 2u);
  EXPECT_EQ(unreadable, root_reads_anyway ? 0u : 1u);
}

}  // namespace
}  // namespace harbix::workspace
