#pragma once
// The scheduler of one transfer window: at most `max_tasks` transfers at once, the others
// queued in drop order. Its lists are changed under one lock from the GUI thread (add, pause,
// delete) and from transfer threads (the end of a transfer). There is no timer: scheduling
// runs when a task is added, paused or deleted and when a transfer thread ends. Transfer
// threads are daemons: they never keep the process alive.

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "transfer/task.h"

namespace harbix::transfer {

class TaskManager {
 public:
  explicit TaskManager(int max_tasks = 2);
  ~TaskManager();
  TaskManager(const TaskManager&) = delete;
  TaskManager& operator=(const TaskManager&) = delete;

  // Row changes that these operations make ("暂停", "进行中", ...) reach the task's observer on
  // the calling thread; those of the transfers on their transfer threads.
  // Queues the task at the end (a paused one stays "暂停" until it gets a slot) and schedules.
  void add_task(const std::shared_ptr<Task>& task);
  // A waiting task leaves the queue, a running one its slot (its transfer is held where it
  // is); the task is paused and the freed slot goes to the next in the queue.
  void pause_task(const std::shared_ptr<Task>& task);
  // The task leaves queue or slot and is deleted: its session is closed, a held transfer is
  // released so that its thread ends, and an unfinished download's partial local file is
  // removed once the transfer has let go of it.
  void delete_task(const std::shared_ptr<Task>& task);
  // 重启任务: only for a failed task: "等待", queued at the end.
  void restart_task(const std::shared_ptr<Task>& task);
  // 全部暂停 (waiting and running tasks only) and 全部恢复 (paused tasks only).
  void pause_all(const std::vector<std::shared_ptr<Task>>& tasks);
  void resume_all(const std::vector<std::shared_ptr<Task>>& tasks);
  // The window closes: every task that is not finished ends quietly as if deleted, except
  // that no local file is removed.
  void close_all(const std::vector<std::shared_ptr<Task>>& tasks);

  // For tests and the window's menu: snapshots of the two lists.
  std::vector<std::shared_ptr<Task>> waiting() const;
  std::vector<std::shared_ptr<Task>> running() const;
  int max_tasks() const;

 private:
  struct State;
  static void run_tasks(const std::shared_ptr<State>& state);
  static void transfer_thread(const std::shared_ptr<State>& state, const std::shared_ptr<Task>& task);
  std::shared_ptr<State> state_;
};

}  // namespace harbix::transfer
