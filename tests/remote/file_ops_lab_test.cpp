// The pane requests' file work on the lab's controller, reached through the fault relay: free
// names, renames, listings with links, deletes and modes of names with blanks and quotes, the
// editor's read and write-back; then the link frozen, where each request ends with its error
// by its deadline while the test's own thread keeps draining.
#include <gtest/gtest.h>

#include <unistd.h>

#include "app/globals.h"
#include "app/validate.h"
#include "remote/file_ops.h"
#include "remote/post_queue.h"
#include "ssh/error.h"
#include "ssh/lab_env.h"
#include "ssh/sftp.h"
#include "ssh/ssh_client.h"
#include "support/fault_relay.h"
#include "support/temp_dir.h"

namespace harbix::remote {
namespace {

class FileOpsLab : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& lab = test::LabEnv::get();
    if (!lab.up()) GTEST_FAIL() << "the lab is not running: start it with scripts/lab up (or run scripts/test)";
    app::globals.timeout = 2;
    relay_ = std::make_unique<test::FaultRelay>(lab["LAB_CONTROLLER"], 22);
    conn_ = std::make_shared<ssh::sshClient>(relay_->address(), ssh::Port(relay_->port()), lab["LAB_USER"],
                                             lab["LAB_USER_PWD"]);
    conn_->connect(10);
    folder_ = conn_->recv("printf %s \"$HOME\"") + "/file-ops-" + std::to_string(::getpid());
    sh("rm -rf " + q(folder_) + " && mkdir " + q(folder_));
    sftp_ = conn_->get_sftp();
  }
  void TearDown() override {
    relay_->pass();
    if (sftp_) sftp_->close();
    if (conn_) {
      try {
        sh("rm -rf " + q(folder_));
      } catch (const std::exception&) {
      }
      conn_->close();
    }
  }
  static std::string q(const std::string& s) { return app::shell_quote(s); }
  std::string sh(const std::string& command) { return conn_->recv(command); }
  std::string in(const std::string& name) const { return folder_ + "/" + name; }
  Context context(std::chrono::seconds left = std::chrono::seconds(20)) {
    return Context(stop_.get_token(), std::chrono::steady_clock::now() + left);
  }

  std::unique_ptr<test::FaultRelay> relay_;
  std::shared_ptr<ssh::sshClient> conn_;
  std::shared_ptr<ssh::Sftp> sftp_;
  std::string folder_;
  std::stop_source stop_;
  test::TempDir dir_;
};

TEST_F(FileOpsLab, FreeNamesRenamesListingsDeletesAndModesOnAGoodLink) {
  const auto c = context();
  EXPECT_EQ(make_entry(*sftp_, in("NewFolder"), true, c), in("NewFolder"));
  EXPECT_EQ(make_entry(*sftp_, in("NewFolder"), true, c), in("NewFolder_1"));
  EXPECT_EQ(make_entry(*sftp_, in("NewFile"), false, c), in("NewFile"));
  EXPECT_EQ(make_entry(*sftp_, in("NewFile"), false, c), in("NewFile_1"));
  // A name with blanks and quotes: renamed onto a name that is taken, it gets the free one.
  const std::string odd = "it's a \"dir\"";
  EXPECT_EQ(rename_entry(*sftp_, in("NewFolder_1"), in(odd), c), in(odd));
  // Its own name counts as taken too, as the rename dialog's free name always did.
  EXPECT_EQ(rename_entry(*sftp_, in("NewFile_1"), in("NewFile"), c), in("NewFile_2"));
  sh("cd " + q(folder_) + " && ln -s " + q(odd) +
     " to-dir && ln -s NewFile to-file && ln -s gone broken && touch .hid");

  auto listing = change_folder(*sftp_, folder_ + "/", false, c);
  EXPECT_EQ(listing.folder, folder_);
  std::map<std::string, EntryKind> kinds;
  for (const auto& e : listing.entries) kinds[e.name] = e.kind;
  EXPECT_EQ(kinds, (std::map<std::string, EntryKind>{{"NewFolder", EntryKind::folder},
                                                     {odd, EntryKind::folder},
                                                     {"NewFile", EntryKind::file},
                                                     {"NewFile_2", EntryKind::file},
                                                     {"to-dir", EntryKind::folder_link},
                                                     {"to-file", EntryKind::file_link}}));
  ASSERT_EQ(listing.broken_links.size(), 1u);
  EXPECT_EQ(listing.broken_links.front().rfind(in("broken") + ": ", 0), 0u) << listing.broken_links.front();
  EXPECT_EQ(list_folder(*sftp_, folder_, true, c).entries.size(), 7u) << "the hidden file too";
  EXPECT_EQ(sftp_->getcwd().value_or(""), folder_);
  // A folder that cannot be listed leaves the session where it was.
  EXPECT_THROW(change_folder(*sftp_, in("nothing"), false, c), ssh::SftpError);
  EXPECT_EQ(sftp_->getcwd().value_or(""), folder_);

  // The `ls` form of the browser, and the home folder.
  const auto rows = list_ls(conn_, folder_, false, c);
  ASSERT_FALSE(rows.empty());
  EXPECT_TRUE(rows.front().is_dir);
  EXPECT_EQ(home_folder(conn_, c), conn_->recv("printf %s \"$HOME\""));

  EXPECT_EQ(read_mode(conn_, in(odd), c), "rwxr-xr-x");
  set_mode(conn_, "700", in(odd), c);
  EXPECT_EQ(read_mode(conn_, in(odd), c), "rwx------");
  EXPECT_THROW(set_mode(conn_, "7; rm -rf ~", in(odd), c), std::runtime_error);

  const auto failures =
      delete_entries(conn_, sftp_.get(), {{in(odd), true}, {in("NewFile"), false}, {in("no-such-file"), false}}, c);
  ASSERT_EQ(failures.size(), 1u) << "the missing file";
  EXPECT_EQ(sh("cd " + q(folder_) + " && ls"), "NewFile_2\nNewFolder\nbroken\nto-dir\nto-file\n");
}

TEST_F(FileOpsLab, TheEditorReadsWholeTextFilesOnlyAndWritesBackThroughARename) {
  const auto c = context();
  sh("printf '%s\\n' '第一行' 'two' > " + q(in("a b.txt")) + " && head -c 300 /dev/zero > " + q(in("zeros")));
  const auto text = read_for_editor(conn_, in("a b.txt"), c);
  EXPECT_TRUE(text.text);
  EXPECT_EQ(text.bytes, "第一行\ntwo\n");
  const auto binary = read_for_editor(conn_, in("zeros"), c);
  EXPECT_FALSE(binary.text);
  EXPECT_TRUE(binary.bytes.empty());

  const auto saved = write_back(conn_, "第一行\nthree\n", in("a b.txt"), c, dir_.path());
  EXPECT_TRUE(saved.ok) << saved.error;
  EXPECT_EQ(sh("cat " + q(in("a b.txt"))), "第一行\nthree\n");
  EXPECT_FALSE(std::filesystem::exists(saved.temp_file)) << "the copy goes once uploaded";
}

TEST_F(FileOpsLab, AFolderDropIsWalkedWithItsRemoteFoldersMade) {
  const auto c = context();
  namespace fs = std::filesystem;
  fs::create_directories(dir_.path() / "drop" / "sub");
  test::write_file(dir_.path() / "drop" / "sub" / "one.txt", "1");
  test::write_file(dir_.path() / "drop" / "two.txt", "2");
  WalkGuard guard;
  const auto up = walk_upload(*sftp_, dir_.path() / "drop", folder_, guard, c);
  EXPECT_EQ(up.size(), 2u);
  EXPECT_EQ(sh("cd " + q(folder_) + " && find . -type d | sort"), ".\n./drop\n./drop/sub\n");
  sh("echo x > " + q(in("drop/sub/r.txt")));
  WalkGuard back;
  const auto down = walk_download(*sftp_, in("drop"), dir_.path() / "back", back, c);
  ASSERT_EQ(down.size(), 1u);
  EXPECT_EQ(down.front().remote, in("drop/sub/r.txt"));
  EXPECT_TRUE(fs::is_directory(dir_.path() / "back" / "drop" / "sub"));
}

// Frozen: every request answers with its error by its deadline; the thread that drains the
// answers (the GUI thread in the program) never waits on the link.
TEST_F(FileOpsLab, OnAFrozenLinkEveryRequestEndsWithItsErrorByItsDeadline) {
  PostQueue queue;
  PaneRequests pane(queue.post());
  relay_->freeze();
  auto sftp = sftp_;
  auto conn = conn_;
  const std::string folder = folder_;
  struct Case {
    const char* what;
    std::function<void(std::function<void(Failure)>)> start;
  } cases[] = {
      {"listing",
       [&](auto done) {
         pane.run<SftpListing>([=](const Context& c) { return list_folder(*sftp, folder, false, c); },
                               [done](Result<SftpListing> r) { done(r.failure()); });
       }},
      {"rename",
       [&](auto done) {
         pane.run<std::string>([=](const Context& c) { return rename_entry(*sftp, folder + "/a", folder + "/b", c); },
                               [done](Result<std::string> r) { done(r.failure()); });
       }},
      {"rm -rf",
       [&](auto done) {
         pane.run<std::vector<std::string>>(
             [=](const Context& c) {
               return delete_entries(conn, sftp.get(), {{folder + "/x", true}}, c);
             },
             [done](Result<std::vector<std::string>> r) { done(r.failure()); }, {"rm -rf", Span::quick});
       }},
      {"cat",
       [&](auto done) {
         pane.run<EditorFile>([=](const Context& c) { return read_for_editor(conn, folder + "/f", c); },
                              [done](Result<EditorFile> r) { done(r.failure()); });
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    std::optional<Failure> failure;
    k.start([&](Failure f) { failure = f; });
    EXPECT_TRUE(pane.busy());
    ASSERT_TRUE(queue.drain_until([&] { return failure.has_value(); }, std::chrono::seconds(15)));
    EXPECT_TRUE(failure->timed_out) << failure->text;
    EXPECT_FALSE(failure->text.empty());
    EXPECT_FALSE(pane.busy());
  }
}

}  // namespace
}  // namespace harbix::remote
