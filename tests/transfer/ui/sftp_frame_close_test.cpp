// Closing the transfer window while tasks are unfinished asks first: "取消" keeps the window
// and its transfers, OK ends them (the target untouched) and closes; with only finished tasks
// it closes at once. Real transfers through a throttled link to the lab.
#include <gtest/gtest.h>
#include <wx/generic/msgdlgg.h>

#include <random>

#include "app/globals.h"
#include "app/validate.h"
#include "gui/harness.h"
#include "gui/input.h"
#include "kit/cell_table.h"
#include "kit/mHyperTreeList.h"
#include "ssh/lab_env.h"
#include "ssh/ssh_client.h"
#include "support/temp_dir.h"
#include "support/throttled_relay.h"
#include "transfer/task.h"
#include "transfer/ui/SFTPFrame.h"
#include "transfer/ui/frame_wait.h"

namespace harbix::transfer::ui {
namespace {

namespace fs = std::filesystem;

// Runs `action`, which may show a message dialog, answering it with `answer`; its text.
wxString answer_with(int answer, const std::function<void()>& action) {
  wxString shown;
  wxTheApp->CallAfter([&] {
    for (wxWindow* w : wxTopLevelWindows)
      if (auto* dlg = dynamic_cast<wxGenericMessageDialog*>(w)) {
        shown = dlg->GetMessage();
        dlg->EndModal(answer);
      }
  });
  action();
  wxTheApp->ProcessPendingEvents();
  return shown;
}

TEST(SftpFrameClose, UnfinishedTasksAskBeforeTheWindowClosesAndEndWhenItDoes) {
  HARBIX_REQUIRE_LAB();
  app::globals.timeout = 10;
  test::TempDir dir;
  {
    std::mt19937 gen(5);
    std::string data(6u << 20, '\0');
    for (auto& c : data) c = static_cast<char>(gen());
    test::write_file(dir / "big.bin", data);
    test::write_file(dir / "small.txt", "small");
  }
  test::ThrottledRelay link(env["LAB_CONTROLLER"], 22, 300000);
  auto session = std::make_shared<ssh::sshClient>("127.0.0.1", ssh::Port(std::to_string(link.port())), env["LAB_USER"],
                                                  env["LAB_USER_PWD"]);
  session->connect(10);
  const std::string remote_dir = "/tmp/hx-close-" + std::to_string(::getpid());
  session->recv("rm -rf " + app::shell_quote(remote_dir) + " && mkdir -p " + app::shell_quote(remote_dir));

  SFTPFrame* frame = SFTPFrame::open(nullptr, session);
  ASSERT_TRUE(frame);
  gui::settle(frame);
  ASSERT_TRUE(idle(frame));
  frame->remote->changedir(remote_dir);
  ASSERT_TRUE(idle(frame));
  ASSERT_EQ(frame->remote->work_path, remote_dir);
  wxWeakRef<wxWindow> alive(frame);

  // Only finished tasks: no question.
  frame->SetDragSource(frame->local);
  ASSERT_TRUE(gui::drop_paths(frame->remote, {(dir / "small.txt").string()}));
  for (int i = 0; i < 600 && frame->has_unfinished_tasks(); ++i) {
    wxTheApp->ProcessPendingEvents();
    wxMilliSleep(50);
  }
  ASSERT_FALSE(frame->has_unfinished_tasks());

  ASSERT_TRUE(gui::drop_paths(frame->remote, {(dir / "big.bin").string()}));
  std::shared_ptr<Task> big;
  for (const auto& [row, t] : frame->tasks)
    if (row->text(0) == "big.bin") big = t;
  ASSERT_TRUE(big);
  for (int i = 0; i < 200 && big->status() != Status::running; ++i) {
    wxTheApp->ProcessPendingEvents();
    wxMilliSleep(50);
  }
  ASSERT_EQ(big->status(), Status::running);

  const wxString asked = answer_with(wxID_CANCEL, [&] { frame->Close(); });
  EXPECT_NE(asked.Find(wxString::FromUTF8("未完成的传输任务")), wxNOT_FOUND) << asked;
  EXPECT_TRUE(alive) << "取消 keeps the window";
  EXPECT_EQ(big->status(), Status::running) << "and its transfer";

  answer_with(wxID_OK, [&] { frame->Close(); });
  gui::settle();
  EXPECT_FALSE(alive);
  EXPECT_EQ(big->status(), Status::deleted);
  for (int i = 0; i < 200 && big->transferring(); ++i) wxMilliSleep(50);
  EXPECT_FALSE(big->transferring()) << "no transfer left running";
  const std::string listed = "\n" + session->recv("ls " + app::shell_quote(remote_dir));
  EXPECT_NE(listed.find("\nsmall.txt\n"), std::string::npos) << listed;
  EXPECT_EQ(listed.find("\nbig.bin\n"), std::string::npos) << "the target was never written: " << listed;
  session->recv("rm -rf " + app::shell_quote(remote_dir));
  session->close();
}

}  // namespace
}  // namespace harbix::transfer::ui
