// The transfer window's reconnect questions while its tasks keep reporting: the reports come
// through the window's task observer from a thread of the test, as the tasks' threads send
// them, around two hosts whose links were reset. One question is open at a time, however many
// reports ask; a host's later report while its question is open or its reconnect runs asks
// nothing; one answer starts one reconnect; a finished row stays finished whatever older
// report arrives after its end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <thread>

#include <wx/generic/msgdlgg.h>
#include <wx/timer.h>

#include "app/globals.h"
#include "app/validate.h"
#include "gui/harness.h"
#include "gui/input.h"
#include "kit/cell_table.h"
#include "kit/mGauge.h"
#include "kit/mHyperTreeList.h"
#include "ssh/lab_env.h"
#include "ssh/ssh_client.h"
#include "support/fault_relay.h"
#include "support/temp_dir.h"
#include "transfer/task.h"
#include "transfer/ui/SFTPFrame.h"
#include "transfer/ui/frame_wait.h"

namespace harbix::transfer::ui {
namespace {

// Answers the program's questions with OK once each has been open for a few ticks, and keeps
// how many were open at once at most.
class QuestionWatch : public wxTimer {
 public:
  QuestionWatch() { Start(20); }
  void Notify() override {
    std::vector<wxGenericMessageDialog*> open;
    for (wxWindow* w : wxTopLevelWindows)
      if (auto* d = dynamic_cast<wxGenericMessageDialog*>(w); d && d->IsModal() && !d->IsBeingDeleted())
        open.push_back(d);
    most_open = std::max(most_open, open.size());
    is_open = !open.empty();
    if (open.empty()) {
      ticks_open_ = 0;
      return;
    }
    if (++ticks_open_ < 5) return;  // the reporting thread sends more meanwhile
    ticks_open_ = 0;
    asked.push_back(open.back()->GetTitle() + "|" + open.back()->GetMessage());
    open.back()->EndModal(wxID_OK);
  }
  std::vector<wxString> asked;
  std::size_t most_open = 0;
  std::atomic<bool> is_open{false};

 private:
  int ticks_open_ = 0;
};

std::shared_ptr<ssh::sshClient> login(const std::string& host, int port) {
  const auto& env = test::LabEnv::get();
  auto s =
      std::make_shared<ssh::sshClient>(host, ssh::Port(std::to_string(port)), env["LAB_USER"], env["LAB_USER_PWD"]);
  s->connect(10);
  app::globals.multi_ssh_conn.insert(host, s);
  return s;
}

RowUpdate row(std::uint64_t task, const std::string& status, double percent) {
  RowUpdate u;
  u.task = task;
  u.status = status;
  u.gauge = percent;
  u.progress = std::to_string(static_cast<int>(percent)) + "%";
  return u;
}

TEST(SftpFrameQuestions, OneQuestionAtATimeOneReconnectPerAnswerAndAFinishedRowStaysFinished) {
  HARBIX_REQUIRE_LAB();
  app::globals.timeout = 5;
  app::globals.multi_ssh_conn.clear();
  test::FaultRelay relay_a(env["LAB_CONTROLLER"], 22, "127.0.0.3");
  test::FaultRelay relay_b(env["LAB_COMPUTE1"], 22, "127.0.0.4");  // another host: one file each
  auto a = login(relay_a.address(), relay_a.port());
  auto b = login(relay_b.address(), relay_b.port());
  const std::string remote_dir = "/tmp/hx-questions-" + std::to_string(::getpid());
  for (auto* s : {a.get(), b.get()})
    s->recv("rm -rf " + app::shell_quote(remote_dir) + " && mkdir -p " + app::shell_quote(remote_dir));
  test::TempDir dir;
  test::write_file(dir.path() / "one.txt", "one\n");

  // A drop to both sessions: one task per host, both run to their end.
  SFTPFrame* frame = SFTPFrame::open(nullptr, a);
  ASSERT_TRUE(idle(frame));
  frame->remote->changedir(remote_dir);
  ASSERT_TRUE(idle(frame));
  gui::click_on(frame->cb_all);
  frame->SetDragSource(frame->local);
  ASSERT_TRUE(gui::drop_paths(frame->remote, {(dir.path() / "one.txt").string()}));
  ASSERT_TRUE(idle(frame));
  ASSERT_EQ(frame->tasks.size(), 2u);
  std::map<std::string, std::pair<kit::CellNode*, std::shared_ptr<Task>>> by_host;
  for (const auto& [r, t] : frame->tasks) by_host[r->text(0).utf8_string()] = {r, t};
  ASSERT_TRUE(run_until([&] {
    for (const auto& [r, t] : frame->tasks)
      if (t->status() != Status::finished) return false;
    return true;
  })) << by_host.begin()->second.first->text(1)
      << " " << std::next(by_host.begin())->second.first->text(1);
  auto [row_a, task_a] = by_host.at(relay_a.address());
  auto [row_b, task_b] = by_host.at(relay_b.address());
  ASSERT_EQ(row_b->text(1), wxString::FromUTF8("完成"));

  // Both links reset: the sessions are lost, and their tasks' reports say so.
  relay_a.reset();
  relay_b.reset();
  ASSERT_TRUE(run_until([&] { return !a->is_connected() && !b->is_connected(); }, 30));
  const int accepted_a = relay_a.accepted();
  const int accepted_b = relay_b.accepted();

  QuestionWatch watch;
  auto observer = frame->observer();
  const std::string ask_a = "主机" + relay_a.address() + "已断开，是否重连？";
  const std::string ask_b = "主机" + relay_b.address() + "已断开，是否重连？";
  std::atomic<bool> sent{false};
  std::thread reports([&, id_a = task_a->id(), id_b = task_b->id()] {
    observer->on_connection_lost(id_a, ask_a);
    observer->on_connection_lost(id_a, ask_a);  // a second task on the same host, say
    observer->on_connection_lost(id_b, ask_b);
    observer->on_row(row(id_b, "传输中", 50));  // a sample from before the row's end
    for (int i = 0; i < 500 && !watch.is_open; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // While a question is open: the end of B's row, and A's loss once more.
    observer->on_row(row(id_b, "完成", 100));
    observer->on_connection_lost(id_a, ask_a);
    observer->on_row(row(id_b, "传输中", 60));  // late, after the end
    sent = true;
  });
  const bool answered = run_until([&] { return sent && watch.asked.size() >= 2 && !watch.is_open; }, 60);
  reports.join();
  ASSERT_TRUE(answered);
  ASSERT_TRUE(run_until([&] { return a->is_connected() && b->is_connected(); }, 30)) << "both reconnected";
  run_until([] { return false; }, 1);  // anything else would have been asked by now

  const std::vector<wxString> expected = {wxString::FromUTF8("连接异常|" + ask_a),
                                          wxString::FromUTF8("连接异常|" + ask_b)};
  EXPECT_EQ(watch.asked, expected) << "one question per host, in order";
  EXPECT_EQ(watch.most_open, 1u) << "never two questions at once";
  EXPECT_EQ(relay_a.accepted() - accepted_a, 1) << "one reconnect for A's answer";
  EXPECT_EQ(relay_b.accepted() - accepted_b, 1) << "one reconnect for B's answer";
  EXPECT_EQ(row_b->text(1), wxString::FromUTF8("完成")) << "the finished row stays finished";
  EXPECT_EQ(frame->gauges.at(row_b)->GetValue(), 100);
  for (auto* s : {a.get(), b.get()}) s->recv("rm -rf " + app::shell_quote(remote_dir));
  frame->Destroy();
  gui::settle();
  for (const auto& [host, s] : app::globals.multi_ssh_conn.snapshot()) s->close();
  app::globals.multi_ssh_conn.clear();
}

}  // namespace
}  // namespace harbix::transfer::ui
