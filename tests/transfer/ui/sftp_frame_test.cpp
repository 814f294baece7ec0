// The transfer window's panes against the lab's controller: the drive view, hidden entries,
// free names on the remote side, drops within one pane, and a session that went away.
#include <gtest/gtest.h>
#include <wx/dnd.h>
#include <wx/generic/msgdlgg.h>

#include "app/globals.h"
#include "app/validate.h"
#include "gui/harness.h"
#include "platform/local_files.h"
#include "ssh/lab_env.h"
#include "ssh/ssh_client.h"
#include "support/host_relay.h"
#include "support/temp_dir.h"
#include "kit/cell_table.h"
#include "transfer/task.h"
#include "transfer/ui/SFTPFrame.h"

namespace harbix::transfer::ui {
namespace {

class SftpFrameLab : public ::testing::Test {
 protected:
  void SetUp() override {
    app::globals.timeout = 5;
  }
  void TearDown() override {
    for (wxWindow* w : wxTopLevelWindows) w->Destroy();
    gui::settle();
    for (const auto& [host, s] : app::globals.multi_ssh_conn.snapshot()) s->close();
    app::globals.multi_ssh_conn.clear();
  }
  std::shared_ptr<ssh::sshClient> login(const std::string& host, int port) {
    const auto& env = test::LabEnv::get();
    auto s = std::make_shared<ssh::sshClient>(host, ssh::Port(std::to_string(port)), env["LAB_USER"], env["LAB_USER_PWD"]);
    s->connect(10);
    app::globals.multi_ssh_conn.insert(host, s);
    return s;
  }
  static std::vector<std::string> names(FileList* pane) {
    std::vector<std::string> out;
    for (long row = 0; row < pane->GetItemCount(); ++row) out.push_back(pane->row_data(row).name);
    return out;
  }
  static long row_of(FileList* pane, const std::string& name) {
    for (long row = 0; row < pane->GetItemCount(); ++row)
      if (pane->row_data(row).name == name) return row;
    return -1;
  }
  test::TempDir dir_;
};

TEST_F(SftpFrameLab, PanesDriveViewHiddenEntriesFreeNamesAndDropsWithinOnePane) {
  HARBIX_REQUIRE_LAB();
  auto session = login(env["LAB_CONTROLLER"], 22);
  const std::string remote_dir = "/tmp/hx-sftpframe-" + std::to_string(::getpid());
  session->recv("rm -rf " + app::shell_quote(remote_dir) + " && mkdir -p " + app::shell_quote(remote_dir) +
                " && touch " + app::shell_quote(remote_dir + "/.hidden"));
  SFTPFrame* frame = SFTPFrame::open(nullptr, session);
  ASSERT_TRUE(frame);
  gui::settle(frame);

  // Local side: a folder with only a hidden file shows just "..", until the button.
  std::filesystem::create_directories(dir_.path() / "only-hidden");
  test::write_file(dir_.path() / "only-hidden" / ".secret", "x");
  frame->local->work_path = (dir_.path() / "only-hidden").string();
  frame->local->RefreshList();
  EXPECT_EQ(names(frame->local), (std::vector<std::string>{".."}));
  frame->local->show_hiden = true;
  frame->local->RefreshList();
  EXPECT_EQ(names(frame->local), (std::vector<std::string>{"..", ".secret"}));

  // ".." from a root leads to the drive view; a drive leads back to its root.
  frame->local->work_path = "/";
  frame->local->RefreshList();
  frame->local->open_row(row_of(frame->local, ".."));
  ASSERT_TRUE(frame->local->drive_view());
  EXPECT_EQ(frame->local->combo->GetValue(), wxString::FromUTF8("此电脑"));
  const auto drives = platform::local_drives();
  ASSERT_FALSE(drives.empty());
  EXPECT_EQ(frame->local->GetItemCount(), long(drives.size()));
  frame->local->open_row(0);
  EXPECT_EQ(frame->local->work_path, drives.front().root);
  EXPECT_EQ(frame->local->row_data(0).kind, kUp);

  // Remote side: hidden entries only with the button; "NewFolder" twice.
  ASSERT_TRUE(frame->remote->changedir(remote_dir));
  EXPECT_EQ(names(frame->remote), (std::vector<std::string>{".."}));
  frame->remote->show_hiden = true;
  frame->remote->RefreshList();
  EXPECT_EQ(names(frame->remote), (std::vector<std::string>{"..", ".hidden"}));
  frame->remote->new_entry(true);
  frame->remote->new_entry(true);
  EXPECT_EQ(session->recv("ls " + app::shell_quote(remote_dir)), "NewFolder\nNewFolder_1\n");

  // A drop onto the pane the drag started in is refused; onto the other pane it goes through.
  std::vector<std::string> uploaded;
  frame->upload_paths = [&](const std::vector<std::string>& p) { uploaded = p; };
  frame->SetDragSource(frame->remote);
  auto* target = frame->remote->GetDropTarget();
  ASSERT_TRUE(target);
  auto* text_target = dynamic_cast<wxTextDropTarget*>(target);
  ASSERT_TRUE(text_target);
  EXPECT_FALSE(text_target->OnDropText(0, 0, "/tmp/a\n/tmp/b"));
  EXPECT_TRUE(uploaded.empty());
  frame->SetDragSource(frame->local);
  EXPECT_TRUE(text_target->OnDropText(0, 0, "/tmp/a\n/tmp/b"));
  EXPECT_EQ(uploaded, (std::vector<std::string>{"/tmp/a", "/tmp/b"}));
  session->recv("rm -rf " + app::shell_quote(remote_dir));
}

TEST_F(SftpFrameLab, ChoosingASessionWhoseHostWentAwayShowsTheConnectionError) {
  HARBIX_REQUIRE_LAB();
  auto session = login(env["LAB_CONTROLLER"], 22);
  test::HostRelay relay("127.0.0.66", 2061, env["LAB_CONTROLLER"], 22);
  auto gone = login("127.0.0.66", 2061);
  SFTPFrame* frame = SFTPFrame::open(nullptr, session);
  ASSERT_TRUE(frame);
  gui::settle(frame);
  relay.down();
  // The host's end reaches the client a moment later, as after a real host going down: wait
  // until a liveness test sees it (the session is then closed, as the registry keeps it).
  for (int i = 0; i < 100 && gone->linkok(); ++i) wxMilliSleep(100);
  wxString shown = gui::answer_message_dialog([&] { frame->switch_session("127.0.0.66"); });
  EXPECT_EQ(shown, wxString::FromUTF8("连接异常"));
}

TEST_F(SftpFrameLab, DropsBecomeTasksThatRunToTheEndBothWays) {
  HARBIX_REQUIRE_LAB();
  auto session = login(env["LAB_CONTROLLER"], 22);
  const std::string remote_dir = "/tmp/hx-sftptasks-" + std::to_string(::getpid());
  session->recv("rm -rf " + app::shell_quote(remote_dir) + " && mkdir -p " + app::shell_quote(remote_dir));
  namespace fs = std::filesystem;
  const fs::path drop = dir_.path() / "drop";
  fs::create_directories(drop / "a" / "x");
  fs::create_directories(drop / "a" / "y");
  test::write_file(drop / "a" / "x" / "one.txt", "one\n");
  test::write_file(drop / "a" / "y" / "two.txt", "two\n");
  test::write_file(drop / "a" / "top.txt", "top\n");
  SFTPFrame* frame = SFTPFrame::open(nullptr, session);
  ASSERT_TRUE(frame);
  ASSERT_TRUE(frame->remote->changedir(remote_dir));

  // A local folder with two sub-folders onto the remote pane: its folders made, a task per file.
  frame->OnItemDropped(frame->remote, {(drop / "a").string()});
  EXPECT_EQ(frame->tasks.size(), 3u);
  auto all_done = [&] {
    gui::settle();
    for (const auto& [row, task] : frame->tasks)
      if (task->status() != transfer::Status::finished) return false;
    return true;
  };
  for (int i = 0; i < 300 && !all_done(); ++i) wxMilliSleep(50);
  ASSERT_TRUE(all_done());
  for (const auto& [row, task] : frame->tasks) EXPECT_EQ(row->text(1), wxString::FromUTF8("完成"));
  EXPECT_EQ(session->recv("cd " + app::shell_quote(remote_dir) + " && find . -type f | sort | xargs cat"),
            "top\none\ntwo\n");

  // The remote folder back onto the local pane, into another local folder.
  fs::create_directories(dir_.path() / "back");
  frame->local->work_path = (dir_.path() / "back").string();
  frame->OnItemDropped(frame->local, {remote_dir + "/a"});
  EXPECT_EQ(frame->tasks.size(), 6u);
  for (int i = 0; i < 300 && !all_done(); ++i) wxMilliSleep(50);
  ASSERT_TRUE(all_done());
  EXPECT_EQ(test::read_file(dir_.path() / "back" / "a" / "x" / "one.txt"), "one\n");
  EXPECT_EQ(test::read_file(dir_.path() / "back" / "a" / "y" / "two.txt"), "two\n");
  EXPECT_EQ(test::read_file(dir_.path() / "back" / "a" / "top.txt"), "top\n");

  // "清除已完成的作业" empties the list of finished tasks.
  frame->on_task_menu(frame->tasks.begin()->first, wxString::FromUTF8("清除已完成的作业"));
  EXPECT_TRUE(frame->tasks.empty());
  session->recv("rm -rf " + app::shell_quote(remote_dir));
}

}  // namespace
}  // namespace harbix::transfer::ui
