#include "transfer/TaskManager.h"

#include <algorithm>

#include "app/utils.h"
#include "transfer/sftp_pool.h"

namespace harbix::transfer {

struct TaskManager::State {
  explicit State(int max) : max_tasks(max), pool(std::make_shared<SftpPool>(static_cast<std::size_t>(max))) {}
  const int max_tasks;
  const std::shared_ptr<SftpPool> pool;
  mutable std::mutex mutex;
  std::deque<std::shared_ptr<Task>> waiting_tasks;
  std::vector<std::shared_ptr<Task>> running_tasks;

  // Under `mutex`.
  void take_out(const std::shared_ptr<Task>& task) {
    waiting_tasks.erase(std::remove(waiting_tasks.begin(), waiting_tasks.end(), task), waiting_tasks.end());
    running_tasks.erase(std::remove(running_tasks.begin(), running_tasks.end(), task), running_tasks.end());
  }
};

TaskManager::TaskManager(int max_tasks) : state_(std::make_shared<State>(max_tasks < 1 ? 1 : max_tasks)) {}

TaskManager::~TaskManager() { state_->pool->clear(); }

int TaskManager::max_tasks() const { return state_->max_tasks; }

std::vector<std::shared_ptr<Task>> TaskManager::waiting() const {
  std::lock_guard lock(state_->mutex);
  return {state_->waiting_tasks.begin(), state_->waiting_tasks.end()};
}

std::vector<std::shared_ptr<Task>> TaskManager::running() const {
  std::lock_guard lock(state_->mutex);
  return state_->running_tasks;
}

void TaskManager::add_task(const std::shared_ptr<Task>& task) {
  {
    std::lock_guard lock(state_->mutex);
    Status s = task->status();
    if (s == Status::finished || s == Status::deleted || s == Status::running) return;
    if (std::find(state_->waiting_tasks.begin(), state_->waiting_tasks.end(), task) != state_->waiting_tasks.end())
      return;
    if (!task->pool_) task->pool_ = state_->pool;
    state_->waiting_tasks.push_back(task);
  }
  run_tasks(state_);
}

void TaskManager::pause_task(const std::shared_ptr<Task>& task) {
  {
    std::lock_guard lock(state_->mutex);
    Status s = task->status();
    if (s != Status::waiting && s != Status::running) return;
    state_->take_out(task);
    task->pause();
  }
  RowUpdate u;
  u.status = std::string(status_text(Status::paused));
  u.speed = "";
  u.remaining = "";
  task->report(u);
  run_tasks(state_);
}

void TaskManager::restart_task(const std::shared_ptr<Task>& task) {
  if (task->status() != Status::error) return;
  task->set_status(Status::waiting);
  RowUpdate u;
  u.status = std::string(status_text(Status::waiting));
  task->report(u);
  add_task(task);
}

void TaskManager::pause_all(const std::vector<std::shared_ptr<Task>>& tasks) {
  for (const auto& t : tasks)
    if (t->status() == Status::waiting || t->status() == Status::running) pause_task(t);
}

void TaskManager::resume_all(const std::vector<std::shared_ptr<Task>>& tasks) {
  for (const auto& t : tasks)
    if (t->status() == Status::paused) add_task(t);
}

void TaskManager::delete_task(const std::shared_ptr<Task>& task) {
  bool leftovers_now = false;
  {
    std::lock_guard lock(state_->mutex);
    state_->take_out(task);
    const bool unfinished = task->status() != Status::finished;
    task->mark_deleted();
    // With a transfer thread still running, that thread removes the partial file when its copy
    // has closed the file; otherwise nothing holds it any more.
    if (unfinished && task->in_transfer_)
      task->discard_on_exit_ = true;
    else
      leftovers_now = unfinished;
  }
  if (leftovers_now) task->discard_leftovers();
  run_tasks(state_);
}

void TaskManager::close_all(const std::vector<std::shared_ptr<Task>>& tasks) {
  {
    std::lock_guard lock(state_->mutex);
    for (const auto& t : tasks) {
      if (t->status() == Status::finished) continue;
      state_->take_out(t);
      t->mark_deleted();
    }
  }
  state_->pool->clear();
}

void TaskManager::run_tasks(const std::shared_ptr<State>& state) {
  std::shared_ptr<Task> task;
  bool start_thread = false;
  {
    std::lock_guard lock(state->mutex);
    if (static_cast<int>(state->running_tasks.size()) >= state->max_tasks || state->waiting_tasks.empty()) return;
    task = state->waiting_tasks.front();
    state->waiting_tasks.pop_front();
    RowUpdate u;
    u.status = std::string(status_text(Status::running));
    task->report(u);
    state->running_tasks.push_back(task);
    task->set_status(Status::running);
    // A task paused in the middle of its transfer goes on from where it is held; any other
    // (never started, paused while waiting, restarted) gets a new transfer thread.
    task->open_gate();
    if (!task->in_transfer_) {
      task->in_transfer_ = true;
      start_thread = true;
    }
  }
  if (start_thread) app::new_thread([state, task] { transfer_thread(state, task); });
}

void TaskManager::transfer_thread(const std::shared_ptr<State>& state, const std::shared_ptr<Task>& task) {
  task->start();
  bool leftovers = false;
  {
    std::lock_guard lock(state->mutex);
    task->in_transfer_ = false;
    Status s = task->status();
    if (s == Status::finished || s == Status::error) state->take_out(task);
    leftovers = s == Status::deleted && task->discard_on_exit_;
  }
  if (leftovers) task->discard_leftovers();
  run_tasks(state);
}

}  // namespace harbix::transfer
