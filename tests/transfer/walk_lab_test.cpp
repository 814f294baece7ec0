// Remote folders with link loops on a lab host, downloaded through the expansion the transfer
// window uses: every real file once, each loop noted, no runaway of local folders.
#include "transfer/folder_walk.h"
#include "transfer/transfer_fixture.h"
#include "workspace/walk_guard.h"

namespace harbix::transfer::test {
namespace {

namespace fs = std::filesystem;

TEST_F(TransferLab, RemoteLinkLoopsAreSkippedWithANoteOnDownload) {
  REQUIRE_LAB_HERE();
  direct_->recv("cd " + app::shell_quote(dir_) +
                " && mkdir -p bin two/sub/deep && echo a > bin/ls && echo b > bin/cat && ln -s . bin/X11"
                " && echo c > two/a.txt && echo d > two/sub/b.txt && echo e > two/sub/deep/c.txt"
                " && ln -s ../.. two/sub/deep/top && ln -s .. two/sub/up");
  auto sftp = direct_->get_sftp();
  struct Case {
    const char* folder;
    std::multiset<std::string> files;
    std::size_t loops;
  } const cases[] = {{"bin", {"bin/cat", "bin/ls"}, 1},
                     {"two", {"two/a.txt", "two/sub/b.txt", "two/sub/deep/c.txt"}, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    workspace::WalkGuard guard;
    std::multiset<std::string> files;
    for (const auto& job : expand_download(*sftp, remote(c.folder), local_.path(), &guard))
      files.insert(job.remote.substr(dir_.size() + 1));
    EXPECT_EQ(files, c.files);
    ASSERT_EQ(guard.notes().size(), c.loops);
    for (const auto& n : guard.notes()) EXPECT_EQ(n.text, workspace::kLoopNote) << n.path;
    std::size_t folders = 0;
    for (const auto& e : fs::recursive_directory_iterator(local_ / c.folder))
      if (e.is_directory()) ++folders;
    EXPECT_LE(folders, 2u) << "no runaway of local folders";
  }
  sftp->close();
}

}  // namespace
}  // namespace harbix::transfer::test
