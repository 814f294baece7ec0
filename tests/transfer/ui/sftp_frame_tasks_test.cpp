// The transfer window's task list against the lab, driven as a person does (clicks, keys and
// menu entries): a drop with "上传至全部会话" ticked goes to every live session of the
// registry; the list's menu pauses and resumes real transfers that a throttled link keeps
// running; a failed host's reconnect question reconnects that host; a pause while a session
// opens holds; a host whose SFTP session cannot be opened ends "异常" without a question.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>

#include "app/globals.h"
#include "app/logging.h"
#include "app/validate.h"
#include "gui/harness.h"
#include "gui/input.h"
#include "kit/mPlateButton.h"
#include "kit/cell_table.h"
#include "kit/mGauge.h"
#include "kit/mHyperTreeList.h"
#include "ssh/lab_env.h"
#include "ssh/client.h"
#include "ssh/ssh_client.h"
#include "support/host_relay.h"
#include "support/temp_dir.h"
#include "transfer/sftp_task.h"
#include "transfer/task.h"
#include "transfer/ui/SFTPFrame.h"
#include "transfer/ui/frame_wait.h"
#include "support/throttled_relay.h"

namespace harbix::transfer::ui {
namespace {

namespace fs = std::filesystem;

std::string run_here(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

// Every file below `root` (named relative to it) with its checksum, and every folder.
std::string tree_sums(const std::string& root) {
  const std::string q = app::shell_quote(root);
  return "cd " + q + " && find . -type d | sort && find . -type f -exec sha256sum {} + | sort -k2";
}

void put_random(const fs::path& p, std::size_t n, unsigned seed) {
  fs::create_directories(p.parent_path());
  std::mt19937 gen(seed);
  std::string data(n, '\0');
  for (auto& c : data) c = static_cast<char>(gen());
  test::write_file(p, data);
}

class SftpFrameTasks : public ::testing::Test {
 protected:
  void SetUp() override { app::globals.timeout = 10; }
  void TearDown() override {
    for (wxWindow* w : wxTopLevelWindows) w->Destroy();
    gui::settle();
    for (const auto& [host, s] : app::globals.multi_ssh_conn.snapshot()) {
      if (!remote_dir_.empty() && s->linkok()) s->recv("rm -rf " + app::shell_quote(remote_dir_));
      s->close();
    }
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
  void make_remote_dir(ssh::sshClient& s) {
    s.recv("rm -rf " + app::shell_quote(remote_dir_) + " && mkdir -p " + app::shell_quote(remote_dir_));
  }
  // The tasks' posted row changes are applied. (Settling the whole window waits for its
  // repaints, which running gauges keep asking for, so it takes seconds while they run.)
  static void turn() { wxTheApp->ProcessPendingEvents(); }
  // Turns the event loop until `done` holds or `seconds` passed.
  template <class F>
  static bool wait_for(F done, int seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
      turn();
      if (done()) return true;
      wxMilliSleep(50);
    }
    turn();
    return done();
  }
  static std::vector<kit::CellNode*> top_rows(SFTPFrame* frame) {
    std::vector<kit::CellNode*> out;
    for (const auto& child : frame->task_list->root->children) out.push_back(child.get());
    return out;
  }
  static kit::CellNode* row_named(SFTPFrame* frame, const std::string& name) {
    for (kit::CellNode* row : top_rows(frame))
      if (row->text(0) == wxString::FromUTF8(name)) return row;
    return nullptr;
  }
  static std::string status_of(kit::CellNode* row) { return std::string(row->text(1).utf8_str()); }

  static long row_of(FileList* pane, const std::string& name) {
    for (long row = 0; row < pane->GetItemCount(); ++row)
      if (pane->row_data(row).name == name) return row;
    return -1;
  }
  static wxPoint at_row(FileList* pane, const std::string& name) {
    const long row = row_of(pane, name);
    EXPECT_GE(row, 0) << name;
    wxRect rect;
    pane->GetItemRect(row, rect);
    return {rect.x + 30, rect.y + rect.height / 2};
  }
  static void go_to(FileList* pane, const std::string& folder) {
    gui::type_into(pane->combo, folder);
    gui::press_key(pane->combo, WXK_RETURN);
    EXPECT_TRUE(idle(pane));
  }
  // The local rows `names` selected (the first by a click, the others by Ctrl and a click)
  // and sent with the local menu's "上传".
  void upload(SFTPFrame* frame, const std::vector<std::string>& names) {
    gui::click(frame->local, at_row(frame->local, names.front()));
    for (std::size_t i = 1; i < names.size(); ++i) {
      wxUIActionSimulator().KeyDown(WXK_CONTROL);
      gui::click(frame->local, at_row(frame->local, names[i]));
      wxUIActionSimulator().KeyUp(WXK_CONTROL);
    }
    gui::settle();
    pick_.pick([&] { gui::right_click(frame->local, at_row(frame->local, names.front())); }, "上传");
    EXPECT_TRUE(idle(frame));
  }
  // The task list's menu on `row`: its labels, after choosing `label` ("" chooses nothing).
  std::vector<std::string> task_menu(SFTPFrame* frame, kit::CellNode* row, const std::string& label) {
    const wxRect r = frame->task_list->GetItemRect(frame->task_list->item_of(row), frame->task_list->GetColumn(0));
    auto labels = pick_.pick(
        [&] { gui::right_click(frame->task_list->GetMainWindow(), {r.x + 20, r.y + r.height / 2}); }, label);
    turn();
    return labels;
  }
  gui::MenuPick pick_;

  test::TempDir dir_;
  std::string remote_dir_ = "/tmp/hx-frametasks-" + std::to_string(::getpid());
};

TEST_F(SftpFrameTasks, UploadToAllSessionsGivesEveryLiveHostItsRowsAndEveryFileByteExact) {
  HARBIX_REQUIRE_LAB();
  auto first = login(env["LAB_CONTROLLER"], 22);
  auto second = login(env["LAB_COMPUTE1"], 22);
  // The third registered session's host stops answering (a relay of our own goes down, so the
  // shared lab's hosts stay up); the fourth is live again.
  std::vector<std::unique_ptr<test::HostRelay>> relays;
  const int port = test::start_relays(relays, 68, 1, 2071, env["LAB_COMPUTE2"], 22);
  auto gone = login("127.0.0.68", port);
  auto fourth = login(env["LAB_COMPUTE3"], 22);
  for (auto* s : {first.get(), second.get(), fourth.get()}) make_remote_dir(*s);

  const fs::path pane = dir_.path() / "pane";
  put_random(pane / "drop/a.bin", 3u << 20, 1);
  put_random(pane / "drop/empty", 0, 2);
  put_random(pane / "drop/s1/b b.txt", 300000, 3);
  put_random(pane / "drop/s1/deep/中文 'q'.log", 5000, 4);
  put_random(pane / "drop/s2/empty too", 0, 5);
  put_random(pane / "top.bin", 777, 6);
  const std::size_t files = 6;

  SFTPFrame* frame = SFTPFrame::open(nullptr, first);
  ASSERT_TRUE(frame);
  gui::settle(frame);
  ASSERT_TRUE(idle(frame));
  relays.front()->down();
  ASSERT_TRUE(wait_for([&] { return !gone->linkok(); }, 10));
  go_to(frame->local, pane.string());
  go_to(frame->remote, remote_dir_);
  ASSERT_EQ(frame->remote->work_path, remote_dir_);
  gui::click_on(frame->cb_all);
  ASSERT_TRUE(frame->cb_all->IsChecked());
  upload(frame, {"drop", "top.bin"});

  // One host row per live session, in registry order, each with a child row per file.
  const auto rows = top_rows(frame);
  ASSERT_EQ(rows.size(), 3u);
  const std::vector<std::shared_ptr<ssh::sshClient>> live = {first, second, fourth};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(live[i]->host.get());
    EXPECT_EQ(rows[i]->text(0), wxString::FromUTF8(live[i]->host.get()));
    EXPECT_EQ(rows[i]->text(4), wxString::FromUTF8(pane.string()));
    EXPECT_EQ(rows[i]->text(5), wxString::FromUTF8(remote_dir_));
    ASSERT_EQ(rows[i]->children.size(), files);
    EXPECT_EQ(frame->tasks.at(rows[i])->type(), "multi_upload");
    EXPECT_EQ(frame->tasks.at(rows[i])->conn(), live[i]);
  }
  std::map<wxString, wxString> remote_of;
  for (const auto& child : rows[0]->children) remote_of[child->text(0)] = child->text(5);
  EXPECT_EQ(remote_of[wxString::FromUTF8("a.bin")], wxString::FromUTF8(remote_dir_ + "/drop/a.bin"));
  EXPECT_EQ(remote_of[wxString::FromUTF8("中文 'q'.log")],
            wxString::FromUTF8(remote_dir_ + "/drop/s1/deep/中文 'q'.log"));
  EXPECT_EQ(remote_of[wxString::FromUTF8("top.bin")], wxString::FromUTF8(remote_dir_ + "/top.bin"));

  ASSERT_TRUE(wait_for(
      [&] {
        for (const auto& [row, task] : frame->tasks)
          if (task->status() != Status::finished) return false;
        return true;
      },
      180));
  const std::string local_sums = run_here(tree_sums(pane.string()));
  ASSERT_NE(local_sums.find("./drop/s1/deep"), std::string::npos);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(live[i]->host.get());
    EXPECT_EQ(status_of(rows[i]), "完成");
    for (const auto& child : rows[i]->children) {
      EXPECT_EQ(status_of(child.get()), "完成") << child->text(0);
      EXPECT_EQ(child->text(2), "100%") << child->text(0);
    }
    // Checksums taken on the host itself: the folders and every file, the empty ones too.
    EXPECT_EQ(live[i]->recv(tree_sums(remote_dir_)), local_sums);
  }
}

TEST_F(SftpFrameTasks, TaskMenuPausesAndResumesRunningTransfersThroughTheWindow) {
  HARBIX_REQUIRE_LAB();
  auto direct = login(env["LAB_CONTROLLER"], 22);
  make_remote_dir(*direct);
  // 600 kB/s each way: two uploads of 8 MiB side by side stay running for half a minute,
  // long enough for a loaded machine.
  constexpr std::uint64_t kRate = 600000;
  test::ThrottledRelay link(env["LAB_CONTROLLER"], 22, kRate);
  auto session = login("127.0.0.1", link.port());

  const fs::path pane = dir_.path() / "pane";
  put_random(pane / "done.txt", 2000, 7);
  for (int i = 1; i <= 3; ++i) put_random(pane / (i < 3 ? "f" + std::to_string(i) + ".bin" : "f3"), 8u << 20, 10 + i);

  SFTPFrame* frame = SFTPFrame::open(nullptr, session);
  ASSERT_TRUE(frame);
  gui::settle(frame);
  ASSERT_TRUE(idle(frame));
  go_to(frame->local, pane.string());
  go_to(frame->remote, remote_dir_);
  ASSERT_EQ(frame->remote->work_path, remote_dir_);

  upload(frame, {"done.txt"});
  kit::CellNode* done = row_named(frame, "done.txt");
  ASSERT_TRUE(done);
  ASSERT_TRUE(wait_for([&] { return status_of(done) == "完成"; }, 60));
  // The row says "完成" as the last byte is through; the slot is free once its thread has
  // closed the file and ended.
  ASSERT_TRUE(wait_for([&] { return frame->task_manager.running().empty(); }, 10));
  upload(frame, {"f1.bin", "f2.bin", "f3"});
  // Queued in the pane's order (the order the folder lists them): the first two run, the
  // third waits.
  const auto queued = top_rows(frame);
  ASSERT_EQ(queued.size(), 4u);
  kit::CellNode* f1 = queued[1];
  kit::CellNode* f2 = queued[2];
  kit::CellNode* f3 = queued[3];
  auto task = [&](kit::CellNode* row) { return std::static_pointer_cast<sftp_task>(frame->tasks.at(row)); };
  turn();
  EXPECT_EQ(status_of(f1), "进行中");
  EXPECT_EQ(status_of(f2), "进行中");
  EXPECT_EQ(status_of(f3), "等待");

  // Each task row carries its file's icon, one image per extension.
  ASSERT_TRUE(frame->ext_map_imageId.count(".txt") && frame->ext_map_imageId.count(".bin"));
  EXPECT_EQ(done->image, frame->ext_map_imageId.at(".txt"));
  EXPECT_EQ(row_named(frame, "f1.bin")->image, frame->ext_map_imageId.at(".bin"));
  EXPECT_EQ(row_named(frame, "f2.bin")->image, frame->ext_map_imageId.at(".bin"));
  EXPECT_EQ(row_named(frame, "f3")->image, frame->ext_map_imageId.at("default_file"));
  EXPECT_LT(frame->ext_map_imageId.at(".bin"), static_cast<int>(frame->task_list->images.size()));

  auto labels = [&](kit::CellNode* row) { return task_menu(frame, row, ""); };
  const std::vector<std::string> running_menu = {"暂停", "全部暂停",        "-", "删除任务", "重启任务",
                                                 "-",    "清除已完成的作业"};
  const std::vector<std::string> paused_menu = {"恢复", "全部恢复",        "-", "删除任务", "重启任务",
                                                "-",    "清除已完成的作业"};
  EXPECT_EQ(labels(f1), running_menu);
  EXPECT_EQ(labels(f3), running_menu);

  // 暂停 on a running task: it is held where it is and the waiting one starts at once.
  ASSERT_TRUE(wait_for([&] { return task(f1)->progress() > 0; }, 30));
  EXPECT_EQ(task_menu(frame, f1, "暂停"), running_menu);
  EXPECT_EQ(status_of(f1), "暂停");
  EXPECT_EQ(f1->text(6), "");
  EXPECT_EQ(f1->text(7), "");
  EXPECT_EQ(status_of(f3), "进行中");
  EXPECT_EQ(labels(f1), paused_menu);
  ASSERT_TRUE(wait_for([&] { return frame->gauges.at(f2)->GetValue() > 0; }, 30));

  // 全部暂停 holds the running ones and leaves the finished one alone.
  task_menu(frame, f2, "全部暂停");
  for (auto* row : {f1, f2, f3}) EXPECT_EQ(status_of(row), "暂停") << row->text(0);
  EXPECT_EQ(status_of(done), "完成");
  EXPECT_TRUE(frame->task_manager.running().empty());
  const double held = task(f1)->progress();

  // 恢复 gives the held transfer a free slot: it goes on from where it was.
  EXPECT_EQ(task_menu(frame, f1, "恢复"), paused_menu);
  EXPECT_EQ(status_of(f1), "进行中");
  EXPECT_EQ(labels(f1), running_menu);
  // 全部恢复: the next paused task gets the last slot, the other stays "暂停" in the queue.
  task_menu(frame, f2, "全部恢复");
  EXPECT_EQ(status_of(f2), "进行中");
  EXPECT_EQ(status_of(f3), "暂停");
  EXPECT_EQ(frame->task_manager.waiting().size(), 1u);
  // A transfer started over would report from the file's start again.
  ASSERT_TRUE(wait_for([&] { return task(f1)->progress() != held; }, 30));
  EXPECT_GT(task(f1)->progress(), held);

  if (const char* shots = std::getenv("HARBIX_SHOTS")) {  // running, paused (queued) and finished tasks
    // Nearly held while the picture is taken, so that the window can settle and the running
    // ones are still running in it.
    link.set_rate(20000);
    fs::create_directories(shots);
    gui::save_png(frame, fs::path(shots) / "transfer-window.png");
  }
  link.set_rate(0);
  ASSERT_TRUE(
      wait_for([&] { return status_of(f1) == "完成" && status_of(f2) == "完成" && status_of(f3) == "完成"; }, 120));
  for (const char* name : {"done.txt", "f1.bin", "f2.bin", "f3"}) {
    const std::string remote = remote_dir_ + "/" + name;
    EXPECT_EQ(direct->recv("sha256sum " + app::shell_quote(remote)).substr(0, 64),
              run_here("sha256sum " + app::shell_quote((pane / name).string())).substr(0, 64))
        << name;
  }

  // 删除任务 asks first; 清除已完成的作业 takes the rest.
  {
    gui::DialogWatch dialogs;
    task_menu(frame, done, "删除任务");
    EXPECT_EQ(dialogs.take(), std::vector<wxString>{wxString::FromUTF8("注意|确认要删除任务吗？")});
  }
  EXPECT_EQ(top_rows(frame).size(), 3u);
  task_menu(frame, f1, "清除已完成的作业");
  EXPECT_TRUE(top_rows(frame).empty());
  EXPECT_TRUE(frame->tasks.empty());
}


// An upload to every session fails on one host: the question names that host, and its OK
// reconnects that host, not the window's own session, whose transfer is left alone.
TEST_F(SftpFrameTasks, TheReconnectQuestionOfAFailedHostReconnectsThatHost) {
  HARBIX_REQUIRE_LAB();
  auto own = login(env["LAB_CONTROLLER"], 22);
  make_remote_dir(*own);
  // The other host: a stand-in address of our own in front of a slow link to the controller,
  // so that its upload is still running when the stand-in goes down.
  test::ThrottledRelay link(env["LAB_CONTROLLER"], 22, 0);
  std::vector<std::unique_ptr<test::HostRelay>> relays;
  const int port = test::start_relays(relays, 69, 1, 2081, "127.0.0.1", link.port());
  auto other = login("127.0.0.69", port);
  const fs::path pane = dir_.path() / "pane";
  put_random(pane / "big.bin", 4u << 20, 21);

  SFTPFrame* frame = SFTPFrame::open(nullptr, own);
  ASSERT_TRUE(frame);
  gui::settle(frame);
  ASSERT_TRUE(idle(frame));
  go_to(frame->local, pane.string());
  go_to(frame->remote, remote_dir_);
  const auto own_transport = own->ssh->get_transport();
  link.set_rate(200000);
  gui::click_on(frame->cb_all);
  upload(frame, {"big.bin"});
  kit::CellNode* own_row = row_named(frame, own->host.get());
  kit::CellNode* other_row = row_named(frame, "127.0.0.69");
  ASSERT_TRUE(own_row && other_row);
  ASSERT_TRUE(wait_for([&] { return frame->gauges.at(other_row)->GetValue() > 0; }, 30));

  gui::DialogWatch dialogs;
  relays.front()->down();  // its connection is cut; the host answers again at once
  relays.front()->up();
  ASSERT_TRUE(wait_for([&] { return !dialogs.shown.empty(); }, 30));
  EXPECT_EQ(status_of(other_row), "异常");
  EXPECT_EQ(dialogs.shown.front(), wxString::FromUTF8("连接异常|主机127.0.0.69已断开，是否重连？"));
  EXPECT_TRUE(wait_for([&] { return other->linkok(); }, 20)) << "the failed host is connected again";
  EXPECT_EQ(own->ssh->get_transport(), own_transport) << "the window's own session was not reconnected";
  ASSERT_TRUE(wait_for([&] { return status_of(own_row) == "完成"; }, 60));

  // 重启任务 sends it again over the new connection.
  link.set_rate(0);
  task_menu(frame, other_row, "重启任务");
  ASSERT_TRUE(wait_for([&] { return status_of(other_row) == "完成"; }, 60));
  EXPECT_EQ(dialogs.take().size(), 1u) << "no other question, no failure";
  EXPECT_EQ(other->recv("sha256sum " + app::shell_quote(remote_dir_ + "/big.bin")).substr(0, 64),
            run_here("sha256sum " + app::shell_quote((pane / "big.bin").string())).substr(0, 64));
}

// "全部暂停" right after a drop to every session, while the task's SFTP session is still being
// opened over a slow link: the pause holds ("暂停", and "恢复" is offered), and "恢复" lets the
// upload run to its end.
TEST_F(SftpFrameTasks, APauseWhileTheSessionOpensHoldsAndResumes) {
  HARBIX_REQUIRE_LAB();
  auto direct = login(env["LAB_CONTROLLER"], 22);
  make_remote_dir(*direct);
  app::globals.multi_ssh_conn.clear();  // the slow session alone is registered
  test::ThrottledRelay link(env["LAB_CONTROLLER"], 22, 0);
  auto session = login("127.0.0.1", link.port());
  const fs::path pane = dir_.path() / "pane";
  put_random(pane / "one.bin", 200000, 31);

  SFTPFrame* frame = SFTPFrame::open(nullptr, session);
  ASSERT_TRUE(frame);
  gui::settle(frame);
  ASSERT_TRUE(idle(frame));
  go_to(frame->local, pane.string());
  go_to(frame->remote, remote_dir_);
  gui::click_on(frame->cb_all);
  // Opening an SFTP session takes a few hundred bytes each way: seconds at this rate.
  link.set_rate(150);
  upload(frame, {"one.bin"});
  kit::CellNode* row = row_named(frame, "127.0.0.1");
  ASSERT_TRUE(row);
  task_menu(frame, row, "全部暂停");
  EXPECT_EQ(status_of(row), "暂停");
  link.set_rate(0);
  // The session opens meanwhile; the row must not claim a transfer that waits at the gate.
  EXPECT_FALSE(wait_for([&] { return status_of(row) != "暂停"; }, 8)) << status_of(row);
  EXPECT_EQ(task_menu(frame, row, "恢复").front(), "恢复");
  ASSERT_TRUE(wait_for([&] { return status_of(row) == "完成"; }, 60)) << status_of(row);
  EXPECT_EQ(direct->recv("sha256sum " + app::shell_quote(remote_dir_ + "/one.bin")).substr(0, 64),
            run_here("sha256sum " + app::shell_quote((pane / "one.bin").string())).substr(0, 64));
}

// A host that was live at the drop but is gone when its upload gets a slot: its SFTP session
// cannot be opened, so its row ends "异常" with the error, and nobody is asked to reconnect.
TEST_F(SftpFrameTasks, AHostWhoseSftpSessionCannotBeOpenedEndsInErrorWithoutAQuestion) {
  HARBIX_REQUIRE_LAB();
  auto direct = login(env["LAB_CONTROLLER"], 22);
  make_remote_dir(*direct);
  app::globals.multi_ssh_conn.clear();
  test::ThrottledRelay link(env["LAB_CONTROLLER"], 22, 0);
  auto own = login("127.0.0.1", link.port());
  std::vector<std::unique_ptr<test::HostRelay>> relays;
  const int port = test::start_relays(relays, 67, 1, 2091, env["LAB_CONTROLLER"], 22);
  auto gone = login("127.0.0.67", port);
  const fs::path pane = dir_.path() / "pane";
  put_random(pane / "big1.bin", 1u << 20, 41);
  put_random(pane / "big2.bin", 1u << 20, 42);
  put_random(pane / "small.txt", 100, 43);
  std::mutex errors_mutex;
  std::vector<std::string> errors;
  struct Sink {
    app::LiveSinkId id;
    ~Sink() { app::detach_live_sink(id); }
  } sink{app::attach_live_sink([&](const std::string& line) {
    std::lock_guard lock(errors_mutex);
    errors.push_back(line);
  })};

  SFTPFrame* frame = SFTPFrame::open(nullptr, own);
  ASSERT_TRUE(frame);
  gui::settle(frame);
  ASSERT_TRUE(idle(frame));
  go_to(frame->local, pane.string());
  go_to(frame->remote, remote_dir_);
  // Two slow uploads hold both slots, so that the drop to every session waits.
  link.set_rate(100000);
  upload(frame, {"big1.bin", "big2.bin"});
  gui::click_on(frame->cb_all);
  upload(frame, {"small.txt"});
  kit::CellNode* gone_row = row_named(frame, "127.0.0.67");
  ASSERT_TRUE(gone_row);
  EXPECT_EQ(status_of(gone_row), "等待");
  relays.front()->down();
  ASSERT_TRUE(wait_for([&] { return !gone->linkok(); }, 10));

  gui::DialogWatch dialogs;
  link.set_rate(0);
  ASSERT_TRUE(wait_for([&] { return status_of(gone_row) == "异常"; }, 60)) << status_of(gone_row);
  ASSERT_TRUE(wait_for(
      [&] {
        for (const auto& [row, task] : frame->tasks)
          if (row != gone_row && task->status() != Status::finished) return false;
        return true;
      },
      60));
  EXPECT_TRUE(dialogs.take().empty()) << "no reconnect question";
  std::lock_guard lock(errors_mutex);
  EXPECT_TRUE(std::any_of(errors.begin(), errors.end(),
                          [](const std::string& e) { return e.find("127.0.0.67") != std::string::npos; }))
      << "the error is logged";
}

}  // namespace
}  // namespace harbix::transfer::ui
