// The scheduler with real transfers through the lab's 10 ms delay proxy: two slots in drop
// order, pause and resume, failures that free their slot, delete of a held download, empty
// files, pause all.
#include "transfer/transfer_fixture.h"

namespace harbix::transfer::test {
namespace {

constexpr std::size_t kFile = 48u << 20;

class Scheduler : public TransferLab {
 protected:
  // `count` remote files of `size` bytes, and a download task for each through the proxy.
  std::vector<std::shared_ptr<sftp_task>> downloads(int count, std::size_t size = kFile) {
    auto via = proxied();
    std::vector<std::shared_ptr<sftp_task>> tasks;
    for (int i = 0; i < count; ++i) {
      std::string name = "f" + std::to_string(i);
      make_remote(*direct_, remote(name), size);
      tasks.push_back(download(via, name, size));
    }
    return tasks;
  }
  void expect_byte_exact(const std::shared_ptr<sftp_task>& t) {
    EXPECT_EQ(local_sha256(t->local_path()), remote_sha256(*direct_, t->remote_path())) << t->remote_path();
  }
  static bool finished(const std::shared_ptr<sftp_task>& t) { return t->status() == Status::finished; }

  TaskManager manager_{2};
};

TEST_F(Scheduler, ThreeFilesGiveTwoRunningAndOneWaitingThatStartsWhenASlotFrees) {
  REQUIRE_LAB_HERE();
  auto t = downloads(3);
  for (auto& task : t) manager_.add_task(task);
  EXPECT_EQ(t[0]->status(), Status::running);
  EXPECT_EQ(t[1]->status(), Status::running);
  EXPECT_EQ(t[2]->status(), Status::waiting);
  EXPECT_EQ(recorder_->statuses(t[0]->id()).front(), "进行中");
  EXPECT_TRUE(recorder_->statuses(t[2]->id()).empty()) << "the third keeps the row's \"等待\"";
  ASSERT_TRUE(eventually([&] { return finished(t[0]) && finished(t[1]) && finished(t[2]); }, 120s));
  long third_starts = recorder_->index_of(t[2]->id(), "进行中");
  long first_done = std::min(recorder_->index_of(t[0]->id(), "完成"), recorder_->index_of(t[1]->id(), "完成"));
  EXPECT_GT(third_starts, first_done) << "the third starts only when a slot frees";
  for (auto& task : t) expect_byte_exact(task);
}

TEST_F(Scheduler, PausingARunningTaskStartsTheNextAtOnceAndItsResumeWaitsForASlot) {
  REQUIRE_LAB_HERE();
  auto t = downloads(3);
  for (auto& task : t) manager_.add_task(task);
  manager_.pause_task(t[0]);
  EXPECT_EQ(t[0]->status(), Status::paused);
  EXPECT_EQ(t[2]->status(), Status::running) << "the freed slot goes to the next at once";
  EXPECT_EQ(recorder_->statuses(t[0]->id()).back(), "暂停");
  manager_.add_task(t[0]);  // 恢复 while two others run
  EXPECT_EQ(t[0]->status(), Status::paused) << "shown paused until a slot frees";
  EXPECT_EQ(manager_.waiting().size(), 1u);
  ASSERT_TRUE(eventually([&] { return finished(t[0]) && finished(t[1]) && finished(t[2]); }, 120s));
  auto shown = recorder_->statuses(t[0]->id());
  EXPECT_EQ(shown, (std::vector<std::string>{"进行中", "暂停", "进行中", "完成"}));
  long resumed = -1;
  {
    auto rows = recorder_->rows(t[0]->id());
    int running_seen = 0;
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (rows[i].status == "进行中" && ++running_seen == 2) resumed = static_cast<long>(i);
  }
  EXPECT_GE(resumed, 0);
  for (auto& task : t) expect_byte_exact(task);
}

TEST_F(Scheduler, PauseThenResumeOfAWaitingTaskStartsItNormally) {
  REQUIRE_LAB_HERE();
  auto t = downloads(3, 8u << 20);
  for (auto& task : t) manager_.add_task(task);
  manager_.pause_task(t[2]);
  EXPECT_EQ(t[2]->status(), Status::paused);
  EXPECT_TRUE(manager_.waiting().empty());
  ASSERT_TRUE(eventually([&] { return finished(t[0]) && finished(t[1]); }, 120s));
  EXPECT_EQ(t[2]->status(), Status::paused) << "a paused task is not started by a free slot";
  manager_.add_task(t[2]);
  ASSERT_TRUE(eventually([&] { return finished(t[2]); }, 120s));
  expect_byte_exact(t[2]);
  EXPECT_EQ(t[2]->resumed_from(), 0u);
}

TEST_F(Scheduler, TwoFailuresInARowStillMoveTheQueue) {
  REQUIRE_LAB_HERE();
  auto via = proxied();
  std::vector<std::shared_ptr<sftp_task>> t = {download(via, "missing-1", 10), download(via, "missing-2", 10)};
  auto good = downloads(2, 4u << 20);
  t.insert(t.end(), good.begin(), good.end());
  for (auto& task : t) manager_.add_task(task);
  ASSERT_TRUE(eventually([&] { return finished(t[2]) && finished(t[3]); }, 120s));
  EXPECT_EQ(t[0]->status(), Status::error);
  EXPECT_EQ(t[1]->status(), Status::error);
  EXPECT_EQ(recorder_->statuses(t[0]->id()).back(), "异常");
  EXPECT_EQ(recorder_->lost(t[0]->id()), "") << "the session is alive: no reconnect question";
  EXPECT_TRUE(manager_.running().empty());
  expect_byte_exact(t[2]);
  expect_byte_exact(t[3]);
}

TEST_F(Scheduler, DeletingAPausedDownloadEndsItsThreadAndRemovesThePartialFile) {
  REQUIRE_LAB_HERE();
  auto t = downloads(1, 256u << 20);
  manager_.add_task(t[0]);
  ASSERT_TRUE(eventually([&] { return t[0]->transferred() > 0; }));
  manager_.pause_task(t[0]);
  ASSERT_TRUE(std::filesystem::exists(t[0]->partial_file()));
  ASSERT_TRUE(t[0]->transferring()) << "held inside its transfer";
  manager_.delete_task(t[0]);
  EXPECT_TRUE(eventually([&] { return !t[0]->transferring(); }, 20s)) << "the held transfer thread ends";
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(t[0]->partial_file()); }, 5s));
  EXPECT_EQ(t[0]->status(), Status::deleted);
  EXPECT_EQ(recorder_->statuses(t[0]->id()).back(), "暂停") << "a deleted task's row is only removed";
  // A task deleted before it ever ran leaves an existing local file of its name alone.
  auto idle = download(direct_, "never", 1);
  write_file(idle->local_path(), "keep");
  TaskManager one(1);
  auto blocker = downloads(1, 64u << 20)[0];
  one.add_task(blocker);
  one.add_task(idle);
  one.delete_task(idle);
  EXPECT_TRUE(std::filesystem::exists(idle->local_path()));
  one.delete_task(blocker);
}

TEST_F(Scheduler, AnEmptyFileEndsFinishedAtHundredPercent) {
  REQUIRE_LAB_HERE();
  auto down = downloads(1, 0)[0];
  write_file(local_ / "empty-up", "");
  auto up = std::make_shared<sftp_task>("upload", proxied(), local_ / "empty-up", remote("empty-up"), 0, recorder_);
  manager_.add_task(down);
  manager_.add_task(up);
  ASSERT_TRUE(eventually([&] { return finished(down) && finished(up); }));
  for (auto& task : {down, up}) {
    auto rows = recorder_->rows(task->id());
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().status, "完成");
    EXPECT_EQ(rows.back().gauge, 100.0);
    EXPECT_EQ(rows.back().progress, "100%");
    EXPECT_EQ(task->progress(), 100.0);
  }
  EXPECT_TRUE(std::filesystem::exists(down->local_path()));
  EXPECT_EQ(std::filesystem::file_size(down->local_path()), 0u);
  EXPECT_EQ(direct_->recv("stat -c %s " + app::shell_quote(remote("empty-up"))), "0\n");
  EXPECT_EQ(recorder_->remote_changed(up->id()), 1);
}

TEST_F(Scheduler, PauseAllLeavesFinishedAndFailedTasksAlone) {
  REQUIRE_LAB_HERE();
  auto via = proxied();
  auto done = downloads(1, 1u << 20)[0];
  auto failed = download(via, "missing", 5);
  manager_.add_task(done);
  manager_.add_task(failed);
  ASSERT_TRUE(eventually([&] { return finished(done) && failed->status() == Status::error; }));
  auto more = downloads(3);
  std::vector<std::shared_ptr<Task>> all = {done, failed, more[0], more[1], more[2]};
  for (auto& task : more) manager_.add_task(task);
  auto before_done = recorder_->rows(done->id()).size(), before_failed = recorder_->rows(failed->id()).size();
  manager_.pause_all(all);
  EXPECT_EQ(done->status(), Status::finished);
  EXPECT_EQ(failed->status(), Status::error);
  EXPECT_EQ(recorder_->rows(done->id()).size(), before_done);
  EXPECT_EQ(recorder_->rows(failed->id()).size(), before_failed);
  for (auto& task : more) EXPECT_EQ(task->status(), Status::paused);
  EXPECT_TRUE(manager_.running().empty());
  EXPECT_TRUE(manager_.waiting().empty());
  manager_.resume_all(all);
  EXPECT_EQ(done->status(), Status::finished);
  ASSERT_TRUE(eventually([&] { return finished(more[0]) && finished(more[1]) && finished(more[2]); }, 120s));
  for (auto& task : more) expect_byte_exact(task);
}

}  // namespace
}  // namespace harbix::transfer::test
