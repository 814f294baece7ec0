// Folders turned into transfers: the walk of a dropped local folder, the single-host upload
// expansion, and the download expansion against a scripted SFTP server whose listing names try
// to lead outside the chosen local folder.
#include <gtest/gtest.h>

#include <set>

#include "ssh/scripted_sftp.h"
#include "ssh/sftp.h"
#include "support/temp_dir.h"
#include "remote/folder_walk.h"
#include "remote/paths.h"

namespace harbix::remote {
namespace {

namespace fs = std::filesystem;
using test::ScriptedSftp;
namespace sftp = ssh::sftp;

void touch(const fs::path& p, std::size_t n) {
  fs::create_directories(p.parent_path());
  test::write_file(p, std::string(n, 'x'));
}

TEST(FolderWalk, DroppedFolderIsWalkedTopDownWithItsOwnFiles) {
  test::TempDir d;
  touch(d / "drop/a.txt", 3);
  touch(d / "drop/sub1/b.txt", 0);
  touch(d / "drop/sub1/deep/c.txt", 5);
  touch(d / "drop/sub2/d.txt", 1);
  touch(d / "single.bin", 7);
  auto entries = walk_dropped({d / "drop", d / "single.bin"});
  ASSERT_EQ(entries.size(), 5u);
  // Each folder comes before every folder below it.
  std::vector<fs::path> folders;
  for (const auto& e : entries)
    if (e.folder) folders.push_back(e.path);
  for (std::size_t i = 0; i < folders.size(); ++i)
    for (std::size_t j = i + 1; j < folders.size(); ++j)
      EXPECT_FALSE(folders[i].string().starts_with(folders[j].string() + "/"))
          << folders[i] << " is below " << folders[j] << " but comes first";
  EXPECT_EQ(entries[0].path, d / "drop");
  EXPECT_EQ(entries[0].files, std::vector<std::string>{"a.txt"});
  EXPECT_EQ(std::set<std::string>(entries[0].dirs.begin(), entries[0].dirs.end()),
            (std::set<std::string>{"sub1", "sub2"}));
  EXPECT_FALSE(entries.back().folder);
  EXPECT_EQ(entries.back().path, d / "single.bin");
}

TEST(FolderWalk, UploadExpansionMakesEachRemoteFolderBeforeItsFiles) {
  test::TempDir d;
  touch(d / "drop/a b.txt", 3);
  touch(d / "drop/s1/x", 2);
  touch(d / "drop/s2/y", 0);
  std::vector<std::string> made;
  auto jobs = expand_upload(d / "drop", "/r", [&](const std::string& dir) { made.push_back(dir); });
  EXPECT_EQ(made.front(), "/r/drop");
  EXPECT_EQ(std::set<std::string>(made.begin(), made.end()),
            (std::set<std::string>{"/r/drop", "/r/drop/s1", "/r/drop/s2"}));
  std::set<std::string> remotes;
  for (const auto& j : jobs) remotes.insert(j.remote);
  EXPECT_EQ(remotes, (std::set<std::string>{"/r/drop/a b.txt", "/r/drop/s1/x", "/r/drop/s2/y"}));
  EXPECT_EQ(expand_upload(d / "drop", "/", [](const std::string&) {}).front().remote.substr(0, 6), "/drop/");
}

// Two trees with link loops: Debian's /usr/bin/X11 -> ., and a folder with two loops at
// different depths (one back to the top, one to its own parent).
struct LoopTrees {
  explicit LoopTrees(const fs::path& d) {
    touch(d / "bin/ls", 3);
    touch(d / "bin/cat", 4);
    fs::create_directory_symlink(".", d / "bin/X11");
    touch(d / "two/a.txt", 1);
    touch(d / "two/sub/b.txt", 2);
    touch(d / "two/sub/deep/c.txt", 3);
    fs::create_directory_symlink("../..", d / "two/sub/deep/top");
    fs::create_directory_symlink("..", d / "two/sub/up");
  }
};
const std::multiset<std::string> kBinFiles{"bin/ls", "bin/cat"};
const std::multiset<std::string> kTwoFiles{"two/a.txt", "two/sub/b.txt", "two/sub/deep/c.txt"};

TEST(FolderWalk, LinkLoopsAreSkippedWithANoteAndEveryRealFileComesOnce) {
  test::TempDir d;
  LoopTrees trees(d.path());
  struct Case {
    const char* folder;
    std::multiset<std::string> files;
    std::size_t loops;
  } const cases[] = {{"bin", kBinFiles, 1}, {"two", kTwoFiles, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    // The single-host upload.
    WalkGuard up;
    std::vector<std::string> made;
    std::multiset<std::string> sent;
    for (const auto& j : expand_upload(
             d / c.folder, "/r", [&](const std::string& dir) { made.push_back(dir); }, &up))
      sent.insert(j.remote.substr(3));
    EXPECT_EQ(sent, c.files);
    EXPECT_EQ(up.notes().size(), c.loops);
    for (const auto& n : up.notes()) EXPECT_EQ(n.text, kLoopNote);
    EXPECT_LE(made.size(), 3u) << "no runaway of folders";
    // The multi-host walk.
    WalkGuard all;
    std::multiset<std::string> walked;
    for (const auto& e : walk_dropped({d / c.folder}, &all))
      for (const auto& f : e.files) walked.insert(path_utf8(e.path.lexically_relative(d.path()) / f));
    EXPECT_EQ(walked, c.files);
    EXPECT_EQ(all.notes().size(), c.loops);
  }
}

TEST(FolderWalk, AWalkStopsPastItsLimitOfEntriesAndSaysSo) {
  test::TempDir d;
  for (int i = 0; i < 30; ++i) touch(d / "many" / ("f" + std::to_string(i)), 1);
  WalkGuard guard(20);
  const auto jobs = expand_upload(
      d / "many", "/r", [](const std::string&) {}, &guard);
  EXPECT_EQ(jobs.size(), 20u);
  EXPECT_TRUE(guard.stopped());
  ASSERT_EQ(guard.notes().size(), 1u);
  EXPECT_EQ(guard.notes()[0].text, "条目超过20个，已停止遍历");
  EXPECT_EQ(limit_note(), "条目超过100000个，已停止遍历");
  EXPECT_EQ(kWalkLimit, 100000u);
}

// A listing answered by the script: OPENDIR gives a handle, the first READDIR the entries,
// the next one the end of the folder.
class HostileListing : public ::testing::Test {
 protected:
  void SetUp() override {
    server_->set_file("/srv/drop/ok.txt", "fine");
    server_->tamper = [this](const ScriptedSftp::Request& r, std::string& reply) {
      if (r.type == sftp::FXP_OPENDIR) reply = sftp::Writer(sftp::FXP_HANDLE, r.id).string("dir").finish();
      if (r.type != sftp::FXP_READDIR) return;
      if (r.nth > 1) {
        reply = ScriptedSftp::status(r.id, sftp::FX_EOF, "End of file");
        return;
      }
      sftp::Writer w(sftp::FXP_NAME, r.id);
      w.u32(static_cast<std::uint32_t>(names_.size()));
      for (const auto& n : names_) {
        sftp::Attributes a;
        a.flags = sftp::ATTR_SIZE | sftp::ATTR_PERMISSIONS;
        a.size = 4;
        a.permissions = 0100644;
        w.string(n).string("-rw-r--r-- 1 u u 4 Jan 1 00:00 " + n).attrs(a);
      }
      reply = w.finish();
    };
  }
  std::vector<std::string> names_ = {"ok.txt", "../../escape.txt", "/etc/cron.d/evil", "..\\..\\win.txt", "..",
                                     ".",      "a/../../b"};
  std::shared_ptr<ScriptedSftp> server_ = ScriptedSftp::make();
  std::shared_ptr<ssh::Sftp> sftp_ = ssh::Sftp::open(server_->opener());
};

TEST_F(HostileListing, RemoteNamesNeverLeadOutsideTheLocalFolder) {
  test::TempDir d;
  const fs::path root = d / "downloads";
  fs::create_directories(root);
  auto jobs = expand_download(*sftp_, "/srv/drop", root);
  ASSERT_FALSE(jobs.empty());
  std::set<std::string> names;
  for (const auto& j : jobs) {
    EXPECT_EQ(j.local.parent_path(), root / "drop") << j.local;
    EXPECT_EQ(j.local.lexically_normal().parent_path(), root / "drop") << j.local;
    names.insert(j.local.filename().string());
  }
  EXPECT_TRUE(names.count("ok.txt"));
  EXPECT_FALSE(names.count("..") || names.count("."));
  // A dropped remote path whose last part is ".." is no file to download into the folder.
  EXPECT_EQ(download_job("/srv/drop/..", 1, root), std::nullopt);
  auto plain = download_job("/srv/drop/ok.txt", 4, root);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->local, root / "ok.txt");
}

}  // namespace
}  // namespace harbix::remote
