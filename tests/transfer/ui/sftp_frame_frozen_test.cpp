// The transfer window on a frozen link to its host (the fault relay in front of the lab's
// controller), driven as a person does: each remote action leaves the window answering (a
// timer of the test keeps ticking, never held up for as long as the SSH time limit), shows
// the pane busy while it waits, and ends with its error once its deadline has passed. A second
// request of the pane supersedes the first: the first one's answer is dropped.
#include <gtest/gtest.h>

#include <unistd.h>

#include <wx/timer.h>

#include "app/globals.h"
#include "app/validate.h"
#include "gui/harness.h"
#include "gui/input.h"
#include "kit/mBitmapButton.h"
#include "kit/mChoice.h"
#include "kit/mPlateButton.h"
#include "ssh/lab_env.h"
#include "ssh/ssh_client.h"
#include "support/fault_relay.h"
#include "support/temp_dir.h"
#include "transfer/ui/SFTPFrame.h"
#include "transfer/ui/frame_wait.h"
#include "workspace/ui/file_edit.h"

namespace harbix::transfer::ui {
namespace {

using Clock = std::chrono::steady_clock;

// A GUI timer of the test: the longest time between two of its ticks is how long the window
// was held up at most.
class Ticks : public wxTimer {
 public:
  Ticks() { Start(10); }
  void Notify() override {
    const auto now = Clock::now();
    if (count_ > 0) longest_ = std::max(longest_, now - last_);
    last_ = now;
    ++count_;
  }
  int count() const { return count_; }
  std::chrono::milliseconds longest() const { return std::chrono::duration_cast<std::chrono::milliseconds>(longest_); }

 private:
  int count_ = 0;
  Clock::time_point last_;
  Clock::duration longest_{};
};

class SftpFrameFrozen : public ::testing::Test {
 protected:
  void SetUp() override {
    app::globals.timeout = 3;  // every SFTP request and command gives up after 3 s
  }
  void TearDown() override {
    for (wxWindow* w : wxTopLevelWindows) w->Destroy();
    gui::settle();
    for (const auto& [host, s] : app::globals.multi_ssh_conn.snapshot()) s->close();
    app::globals.multi_ssh_conn.clear();
  }
  std::shared_ptr<ssh::sshClient> login(const std::string& host, int port) {
    const auto& env = test::LabEnv::get();
    auto s =
        std::make_shared<ssh::sshClient>(host, ssh::Port(std::to_string(port)), env["LAB_USER"], env["LAB_USER_PWD"]);
    s->connect(10);
    app::globals.multi_ssh_conn.insert(host, s);
    return s;
  }
  // A window on a session through `relay`, in `remote_dir` holding the folder d and f.txt.
  SFTPFrame* open_in_folder(test::FaultRelay& relay, std::shared_ptr<ssh::sshClient>& session) {
    session = login(relay.address(), relay.port());
    const std::string q = app::shell_quote(remote_dir_);
    session->recv("rm -rf " + q + " && mkdir -p " + q + "/d && echo text > " + q + "/f.txt");
    SFTPFrame* frame = SFTPFrame::open(nullptr, session);
    EXPECT_TRUE(idle(frame));
    frame->remote->changedir(remote_dir_);
    EXPECT_TRUE(idle(frame));
    EXPECT_EQ(frame->remote->work_path, remote_dir_);
    return frame;
  }
  static wxPoint at_row(FileList* pane, const std::string& name) {
    const long row = pane->row_named(name);
    EXPECT_GE(row, 0) << name;
    wxRect rect;
    pane->GetItemRect(row, rect);
    return {rect.x + 30, rect.y + rect.height / 2};
  }
  // While the pane's request waits on the frozen link: busy shown, buttons held; then its
  // end. Returns the error dialogs shown ("title|text").
  std::vector<wxString> wait_for_the_end(SFTPFrame* frame, const std::function<bool()>& busy) {
    EXPECT_TRUE(busy()) << "the request is in flight";
    if (busy() && frame->remote->busy()) {
      EXPECT_TRUE(frame->remote->activity->IsShown());
      EXPECT_FALSE(frame->remote->bt_refresh->IsEnabled());
      EXPECT_FALSE(frame->remote->bt_hidden->IsEnabled());
    }
    const int before = ticks_.count();
    wxWeakRef<SFTPFrame> alive(frame);
    EXPECT_TRUE(run_until([&] { return !busy(); }, 40));
    EXPECT_GT(ticks_.count(), before + 50) << "the timer kept ticking while the request waited";
    if (alive && !alive->IsBeingDeleted()) {
      EXPECT_TRUE(frame->remote->bt_refresh->IsEnabled());
    }
    std::vector<wxString> errors;
    for (const auto& d : dialogs_.take())
      if (d.StartsWith(wxString::FromUTF8("错误|"))) errors.push_back(d);
    return errors;
  }

  Ticks ticks_;
  gui::DialogWatch dialogs_;  // answers OK: the delete's confirmation, the error dialogs
  gui::MenuPick pick_;
  test::TempDir dir_;
  std::string remote_dir_ = "/tmp/hx-frozen-" + std::to_string(::getpid());
};

TEST_F(SftpFrameFrozen, EveryRemoteActionWaitsOffTheGuiThreadAndEndsWithItsError) {
  HARBIX_REQUIRE_LAB();
  std::filesystem::create_directories(dir_.path() / "drop" / "sub");
  test::write_file(dir_.path() / "drop" / "sub" / "one.txt", "1");
  struct Action {
    const char* what;
    std::function<void(SFTPFrame*)> act;
    bool walk = false;  // a drop: the window's walk, not the pane, is busy
  } actions[] = {
      {"listing (F5)", [](SFTPFrame* f) { gui::press_key(f->remote, WXK_F5); }},
      {"change folder (double click)", [](SFTPFrame* f) { gui::double_click(f->remote, at_row(f->remote, "d")); }},
      {"rename (F2, a new name, Enter)",
       [](SFTPFrame* f) {
         gui::click(f->remote, at_row(f->remote, "f.txt"));
         gui::press_key(f->remote, WXK_F2);
         wxWindow* edit = f->remote->GetEditControl();
         ASSERT_TRUE(edit);
         gui::type_into(edit, "g.txt");
         gui::press_key(edit, WXK_RETURN);
       }},
      {"delete (Delete, OK)",
       [](SFTPFrame* f) {
         gui::click(f->remote, at_row(f->remote, "d"));
         gui::press_key(f->remote, WXK_DELETE);
       }},
      {"编辑",
       [this](SFTPFrame* f) { pick_.pick([&] { gui::right_click(f->remote, at_row(f->remote, "f.txt")); }, "编辑"); }},
      {"a folder dropped from the local pane",
       [this](SFTPFrame* f) {
         f->SetDragSource(f->local);
         ASSERT_TRUE(gui::drop_paths(f->remote, {(dir_.path() / "drop").string()}));
       },
       true},
  };
  for (const auto& a : actions) {
    SCOPED_TRACE(a.what);
    test::FaultRelay relay(test::LabEnv::get()["LAB_CONTROLLER"], 22);
    std::shared_ptr<ssh::sshClient> session;
    SFTPFrame* frame = open_in_folder(relay, session);
    const auto rows_before = frame->remote->GetItemCount();
    relay.freeze();
    a.act(frame);
    const auto errors =
        wait_for_the_end(frame, [&] { return a.walk ? frame->walks_running() > 0 : frame->remote->busy(); });
    EXPECT_EQ(errors.size(), 1u) << "the request's error";
    EXPECT_LT(ticks_.longest().count(), 2000) << "never held up for as long as the SSH time limit";
    EXPECT_EQ(frame->remote->work_path, remote_dir_) << "the folder stays";
    EXPECT_EQ(frame->remote->GetItemCount(), rows_before) << "the listing stays";
    EXPECT_TRUE(frame->tasks.empty());
    relay.pass();
    frame->Destroy();
    gui::settle();
    session->close();
  }
}

// Opening the window and choosing a session whose link is frozen: the window answers all
// along; the one ends with "sftp连接失败：..." and no window, the other with its error.
TEST_F(SftpFrameFrozen, OpeningOnAFrozenLinkAndSwitchingToOneEndWithTheirErrors) {
  HARBIX_REQUIRE_LAB();
  test::FaultRelay relay(env["LAB_CONTROLLER"], 22);
  auto direct = login(env["LAB_CONTROLLER"], 22);
  auto frozen = login(relay.address(), relay.port());
  relay.freeze();

  wxWeakRef<SFTPFrame> opened(SFTPFrame::open(nullptr, frozen));
  ASSERT_TRUE(opened);
  auto errors = wait_for_the_end(opened.get(), [&] { return opened && opened->remote->busy(); });
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors.front().StartsWith(wxString::FromUTF8("错误|sftp连接失败："))) << errors.front();
  gui::settle();
  EXPECT_FALSE(opened) << "no window remains";

  SFTPFrame* frame = SFTPFrame::open(nullptr, direct);
  ASSERT_TRUE(idle(frame));
  ASSERT_EQ(frame->session_choice->GetStringSelection(), wxString::FromUTF8(direct->host.get()));
  gui::press_key(frame->session_choice->choice, WXK_DOWN);
  ASSERT_EQ(frame->session_choice->GetStringSelection(), wxString::FromUTF8(relay.address()));
  errors = wait_for_the_end(frame, [&] { return frame->remote->busy(); });
  // "连接异常" when the liveness test sees the silence, else the SSH layer's time-out of the
  // SFTP session's opening.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors.front() == wxString::FromUTF8("错误|连接异常") || errors.front().Lower().Contains("time"))
      << errors.front();
  EXPECT_FALSE(frame->sftp) << "the window has no browsing session on the frozen host";
  EXPECT_LT(ticks_.longest().count(), 2000);
  relay.pass();
}

// The window waits for one request ("编辑" of a file, its read held up by the frozen link) when
// a second comes (F5): once the link moves again both finish, and only the second counts — no
// editor opens for the first.
TEST_F(SftpFrameFrozen, ASecondRequestOfThePaneSupersedesTheFirst) {
  HARBIX_REQUIRE_LAB();
  test::FaultRelay relay(env["LAB_CONTROLLER"], 22);
  std::shared_ptr<ssh::sshClient> session;
  SFTPFrame* frame = open_in_folder(relay, session);
  session->recv("touch " + app::shell_quote(remote_dir_ + "/new.txt"));
  relay.freeze();
  pick_.pick([&] { gui::right_click(frame->remote, at_row(frame->remote, "f.txt")); }, "编辑");
  ASSERT_TRUE(frame->remote->busy());
  gui::press_key(frame->remote, WXK_F5);
  relay.pass();
  ASSERT_TRUE(idle(frame));
  EXPECT_GE(frame->remote->row_named("new.txt"), 0) << "the second request's listing";
  // The first request's read ends too, a moment later; its answer is dropped.
  run_until([] { return false; }, 2);
  for (wxWindow* w : wxTopLevelWindows) EXPECT_FALSE(dynamic_cast<workspace::ui::file_edit*>(w)) << "an editor opened";
  EXPECT_TRUE(dialogs_.take().empty());
}

}  // namespace
}  // namespace harbix::transfer::ui
