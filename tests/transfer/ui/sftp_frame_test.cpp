// The transfer window's panes against the lab's controller, driven as a person does: clicks,
// keys and menu entries. The drive view, hidden entries, free names on the remote side, drops
// within one pane, a session that went away (every pane action then says so), and drops
// that become tasks both ways.
#include <gtest/gtest.h>
#include <algorithm>
#include <mutex>
#include <wx/dnd.h>
#include <wx/generic/msgdlgg.h>

#include "app/globals.h"
#include "app/logging.h"
#include "app/text.h"
#include "app/validate.h"
#include "gui/harness.h"
#include "gui/input.h"
#include "kit/mBitmapButton.h"
#include "kit/mChoice.h"
#include "kit/mHyperTreeList.h"
#include "kit/mPlateButton.h"
#include "platform/local_files.h"
#include "ssh/lab_env.h"
#include "ssh/ssh_client.h"
#include "support/host_relay.h"
#include "support/temp_dir.h"
#include "kit/cell_table.h"
#include "transfer/task.h"
#include "transfer/ui/SFTPFrame.h"
#include "transfer/ui/frame_wait.h"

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
  // The same, the ".." row first and the rest sorted (the server lists in its own order).
  static std::vector<std::string> sorted_names(FileList* pane) {
    auto out = names(pane);
    if (out.size() > 1) std::sort(out.begin() + 1, out.end());
    return out;
  }
  static long row_of(FileList* pane, const std::string& name) {
    for (long row = 0; row < pane->GetItemCount(); ++row)
      if (pane->row_data(row).name == name) return row;
    return -1;
  }
  // Where a person points at a pane's row, or at the empty space below its rows.
  static wxPoint at_row(FileList* pane, const std::string& name) {
    const long row = row_of(pane, name);
    EXPECT_GE(row, 0) << name;
    wxRect rect;
    pane->GetItemRect(row, rect);
    return {rect.x + 30, rect.y + rect.height / 2};
  }
  static wxPoint below_rows(FileList* pane) { return {30, pane->GetClientSize().y - 10}; }
  // A click on the row (one row selected), and the pane's menu entry `label` on it.
  static void select(FileList* pane, const std::string& name) { gui::click(pane, at_row(pane, name)); }
  std::vector<std::string> menu(FileList* pane, wxPoint at, const std::string& label) {
    auto labels = pick_.pick([&] { gui::right_click(pane, at); }, label);
    EXPECT_TRUE(idle(pane));
    return labels;
  }
  // A folder typed into a pane's path box and Enter.
  static void go_to(FileList* pane, const std::string& folder) {
    gui::type_into(pane->combo, folder);
    gui::press_key(pane->combo, WXK_RETURN);
    EXPECT_TRUE(idle(pane));
  }

  gui::MenuPick pick_;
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
  ASSERT_TRUE(idle(frame));

  // Local side: a folder with only a hidden file shows just "..", until the toggle is pressed.
  std::filesystem::create_directories(dir_.path() / "only-hidden");
  test::write_file(dir_.path() / "only-hidden" / ".secret", "x");
  go_to(frame->local, (dir_.path() / "only-hidden").string());
  EXPECT_EQ(names(frame->local), (std::vector<std::string>{".."}));
  gui::click_on(frame->local->bt_hidden);
  EXPECT_EQ(names(frame->local), (std::vector<std::string>{"..", ".secret"}));
  gui::click_on(frame->local->bt_hidden);
  EXPECT_EQ(names(frame->local), (std::vector<std::string>{".."}));

  // ".." from a root leads to the drive view; a drive leads back to its root.
  go_to(frame->local, "/");
  gui::double_click(frame->local, at_row(frame->local, ".."));
  ASSERT_TRUE(frame->local->drive_view());
  EXPECT_EQ(frame->local->combo->GetValue(), wxString::FromUTF8("此电脑"));
  const auto drives = platform::local_drives();
  ASSERT_FALSE(drives.empty());
  EXPECT_EQ(frame->local->GetItemCount(), long(drives.size()));
  EXPECT_TRUE(menu(frame->local, at_row(frame->local, drives.front().root), "刷新").empty()) << "no menu here";
  gui::double_click(frame->local, at_row(frame->local, drives.front().root));
  EXPECT_EQ(frame->local->work_path, drives.front().root);
  EXPECT_EQ(frame->local->row_data(0).kind, kUp);

  // Remote side: hidden entries only while the toggle is pressed; "NewFolder" twice.
  go_to(frame->remote, remote_dir);
  EXPECT_EQ(frame->remote->work_path, remote_dir);
  EXPECT_EQ(names(frame->remote), (std::vector<std::string>{".."}));
  gui::click_on(frame->remote->bt_hidden);
  ASSERT_TRUE(idle(frame));
  EXPECT_EQ(names(frame->remote), (std::vector<std::string>{"..", ".hidden"}));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(menu(frame->remote, below_rows(frame->remote), "新建目录"),
              (std::vector<std::string>{"刷新", "-", "新建目录", "新建文件"}));
    // The new row's name may be being edited: Escape keeps the free name.
    if (wxWindow* edit = frame->remote->GetEditControl()) gui::press_key(edit, WXK_ESCAPE);
  }
  EXPECT_EQ(session->recv("ls " + app::shell_quote(remote_dir)), "NewFolder\nNewFolder_1\n");

  // A drop onto the pane the drag started in is refused; onto the other pane it goes through
  // (the drop target's own entry, as the toolkit's drag and drop calls it).
  std::vector<std::string> uploaded;
  frame->upload_paths = [&](const std::vector<std::string>& p) { uploaded = p; };
  frame->SetDragSource(frame->remote);
  auto* text_target = dynamic_cast<wxTextDropTarget*>(frame->remote->GetDropTarget());
  ASSERT_TRUE(text_target);
  EXPECT_FALSE(text_target->OnDropText(0, 0, "/tmp/a\n/tmp/b"));
  EXPECT_TRUE(uploaded.empty());
  frame->SetDragSource(frame->local);
  EXPECT_TRUE(text_target->OnDropText(0, 0, "/tmp/a\n/tmp/b"));
  EXPECT_EQ(uploaded, (std::vector<std::string>{"/tmp/a", "/tmp/b"}));
  session->recv("rm -rf " + app::shell_quote(remote_dir));
}

// A session chosen while its host is gone leaves the window without a browsing session: every
// action of the remote pane, and every transfer the panes would start, says "连接异常" and
// changes nothing; choosing a live session again works as before.
TEST_F(SftpFrameLab, ChoosingASessionWhoseHostWentAwayMakesEveryPaneActionAnError) {
  HARBIX_REQUIRE_LAB();
  auto session = login(env["LAB_CONTROLLER"], 22);
  test::HostRelay relay("127.0.0.66", 2061, env["LAB_CONTROLLER"], 22);
  auto gone = login("127.0.0.66", 2061);
  const std::string remote_dir = "/tmp/hx-sftpdead-" + std::to_string(::getpid());
  const std::string q = app::shell_quote(remote_dir);
  session->recv("rm -rf " + q + " && mkdir -p " + q + "/d && echo x > " + q + "/f.txt");
  std::filesystem::create_directories(dir_.path() / "up" / "sub");
  test::write_file(dir_.path() / "up" / "sub" / "one.txt", "1");
  SFTPFrame* frame = SFTPFrame::open(nullptr, session);
  ASSERT_TRUE(frame);
  gui::settle(frame);
  ASSERT_TRUE(idle(frame));
  go_to(frame->remote, remote_dir);
  go_to(frame->local, (dir_.path() / "up").string());
  ASSERT_EQ(sorted_names(frame->remote), (std::vector<std::string>{"..", "d", "f.txt"}));
  relay.down();
  // The host's end reaches the client a moment later, as after a real host going down: wait
  // until a liveness test sees it (the session is then closed, as the registry keeps it).
  for (int i = 0; i < 100 && gone->linkok(); ++i) wxMilliSleep(100);

  gui::DialogWatch dialogs;
  const std::vector<wxString> lost = {wxString::FromUTF8("错误|连接异常")};
  gui::press_key(frame->session_choice->choice, WXK_DOWN);
  ASSERT_TRUE(idle(frame));
  ASSERT_EQ(frame->session_choice->GetStringSelection(), "127.0.0.66");
  EXPECT_EQ(dialogs.take(), lost) << "choosing the dead session";

  struct Action {
    const char* what;
    std::function<void()> act;
  } actions[] = {
      {"F5", [&] { gui::press_key(frame->remote, WXK_F5); }},
      {"刷新 button", [&] { gui::click_on(frame->remote->bt_refresh); }},
      {"显示隐藏", [&] { gui::click_on(frame->remote->bt_hidden); }},
      {"Enter in the path box", [&] { go_to(frame->remote, "/tmp"); }},
      {"menu 刷新", [&] { menu(frame->remote, below_rows(frame->remote), "刷新"); }},
      {"menu 新建目录", [&] { menu(frame->remote, below_rows(frame->remote), "新建目录"); }},
      {"menu 新建文件", [&] { menu(frame->remote, below_rows(frame->remote), "新建文件"); }},
      {"double click on a folder", [&] { gui::double_click(frame->remote, at_row(frame->remote, "d")); }},
      {"Delete", [&] {
         select(frame->remote, "f.txt");
         gui::press_key(frame->remote, WXK_DELETE);
       }},
      {"menu 编辑", [&] { menu(frame->remote, at_row(frame->remote, "f.txt"), "编辑"); }},
      {"menu 下载", [&] { menu(frame->remote, at_row(frame->remote, "f.txt"), "下载"); }},
      {"a drop onto the local pane", [&] {
         frame->SetDragSource(frame->remote);
         gui::drop_paths(frame->local, {remote_dir + "/d"});
       }},
      {"menu 上传 of a folder", [&] { menu(frame->local, at_row(frame->local, "sub"), "上传"); }},
  };
  for (const auto& a : actions) {
    SCOPED_TRACE(a.what);
    a.act();
    EXPECT_TRUE(idle(frame));
    EXPECT_EQ(dialogs.take(), lost);
  }
  EXPECT_TRUE(frame->tasks.empty()) << "nothing was queued";
  EXPECT_EQ(sorted_names(frame->remote), (std::vector<std::string>{"..", "d", "f.txt"})) << "the last listing stays";
  EXPECT_EQ(session->recv("ls " + q), "d\nf.txt\n") << "nothing changed on the host";

  // The live session again: its home folder is listed.
  gui::press_key(frame->session_choice->choice, WXK_UP);
  ASSERT_TRUE(idle(frame));
  EXPECT_TRUE(dialogs.take().empty());
  EXPECT_EQ(frame->remote->work_path, std::string(app::trim(session->recv("pwd"))));
  session->recv("rm -rf " + q);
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
  std::mutex errors_mutex;
  std::vector<std::string> errors;  // every record at ERROR, from any thread
  struct Sink {
    app::LiveSinkId id;
    ~Sink() { app::detach_live_sink(id); }
  } sink{app::attach_live_sink([&](const std::string& line) {
    std::lock_guard lock(errors_mutex);
    errors.push_back(line);
  })};
  SFTPFrame* frame = SFTPFrame::open(nullptr, session);
  ASSERT_TRUE(frame);
  gui::settle(frame);
  ASSERT_TRUE(idle(frame));
  go_to(frame->remote, remote_dir);
  go_to(frame->local, drop.string());

  auto all_done = [&] {
    gui::settle();
    for (const auto& [row, task] : frame->tasks)
      if (task->status() != transfer::Status::finished) return false;
    return true;
  };
  // A local folder with two sub-folders, by the local menu's "上传": its folders made, a task
  // per file. Sent again, the folders exist: that is no error.
  for (std::size_t round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(menu(frame->local, at_row(frame->local, "a"), "上传"),
              (std::vector<std::string>{"上传", "-", "刷新", "新建文件夹", "重命名", "删除"}));
    EXPECT_EQ(frame->tasks.size(), 3 * round);
    for (int i = 0; i < 300 && !all_done(); ++i) wxMilliSleep(50);
    ASSERT_TRUE(all_done());
  }
  for (const auto& [row, task] : frame->tasks) EXPECT_EQ(row->text(1), wxString::FromUTF8("完成"));
  EXPECT_EQ(session->recv("cd " + app::shell_quote(remote_dir) + " && find . -type f | sort | xargs cat"),
            "top\none\ntwo\n");
  {
    std::lock_guard lock(errors_mutex);
    EXPECT_TRUE(errors.empty()) << errors.front();
  }

  // The remote folder back, by the remote menu's "下载", into another local folder.
  fs::create_directories(dir_.path() / "back");
  go_to(frame->local, (dir_.path() / "back").string());
  EXPECT_EQ(menu(frame->remote, at_row(frame->remote, "a"), "下载").front(), "打开");
  EXPECT_EQ(frame->tasks.size(), 9u);
  for (int i = 0; i < 300 && !all_done(); ++i) wxMilliSleep(50);
  ASSERT_TRUE(all_done());
  EXPECT_EQ(test::read_file(dir_.path() / "back" / "a" / "x" / "one.txt"), "one\n");
  EXPECT_EQ(test::read_file(dir_.path() / "back" / "a" / "y" / "two.txt"), "two\n");
  EXPECT_EQ(test::read_file(dir_.path() / "back" / "a" / "top.txt"), "top\n");

  // "清除已完成的作业" from the task list's menu empties the list of finished tasks.
  kit::CellNode* first = frame->task_list->root->children.front().get();
  wxRect rect = frame->task_list->GetItemRect(frame->task_list->item_of(first), frame->task_list->GetColumn(0));
  pick_.pick([&] { gui::right_click(frame->task_list->GetMainWindow(), rect.GetPosition() + wxPoint(20, rect.height / 2)); },
             "清除已完成的作业");
  EXPECT_TRUE(frame->tasks.empty());
  EXPECT_TRUE(frame->task_list->root->children.empty());
  session->recv("rm -rf " + app::shell_quote(remote_dir));
}

}  // namespace
}  // namespace harbix::transfer::ui
