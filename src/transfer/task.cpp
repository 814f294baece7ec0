#include "transfer/task.h"

#include <cmath>
#include <cstdio>

#include "app/logging.h"
#include "ssh/error.h"
#include "ssh/sftp.h"
#include "ssh/ssh_client.h"
#include "transfer/sftp_pool.h"

namespace harbix::transfer {

namespace {
std::atomic<std::uint64_t> next_id{1};
constexpr auto kGatePoll = std::chrono::milliseconds(500);
}  // namespace

std::string_view status_text(Status status) {
  switch (status) {
    case Status::waiting:
      return "等待";
    case Status::running:
      return "进行中";
    case Status::paused:
      return "暂停";
    case Status::finished:
      return "完成";
    case Status::error:
      return "异常";
    case Status::deleted:
      return "";
  }
  return "";
}

double one_decimal(double value) { return std::round(value * 10.0) / 10.0; }

std::string percent_text(double value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f%%", value);
  return buf;
}

std::string reconnect(ssh::sshClient& conn) {
  try {
    conn.connect();
    return {};
  } catch (const std::exception& e) {
    app::logger()->error("{}: {}", conn.host.get(), e.what());
    return "连接失败，请检查网络！";
  }
}

Task::Task(std::string type, std::shared_ptr<ssh::sshClient> conn, std::shared_ptr<TaskObserver> observer)
    : id_(next_id++), type_(std::move(type)), conn_(std::move(conn)), observer_(std::move(observer)) {}

Task::~Task() = default;

void Task::pause() {
  std::lock_guard lock(gate_mutex_);
  status_ = Status::paused;
  gate_open_ = false;
}

void Task::resume() {
  std::lock_guard lock(gate_mutex_);
  status_ = Status::waiting;
  gate_open_ = true;
  gate_cv_.notify_all();
}

void Task::open_gate() {
  std::lock_guard lock(gate_mutex_);
  gate_open_ = true;
  gate_cv_.notify_all();
}

void Task::mark_deleted() {
  {
    std::lock_guard lock(gate_mutex_);
    status_ = Status::deleted;
    gate_open_ = true;  // a held transfer must be able to end
    gate_cv_.notify_all();
  }
  stop_.request_stop();
  stop();
}

void Task::wait_gate() {
  std::unique_lock lock(gate_mutex_);
  // Cooperative: the copy waits inside its progress report, keeping its session and position.
  while (!gate_open_ && status_ != Status::deleted) gate_cv_.wait_for(lock, kGatePoll);
  if (status_ == Status::deleted) throw ssh::Error(ssh::Error::Kind::cancelled, "The task was deleted");
}

void Task::stop() {
  std::shared_ptr<ssh::Sftp> s;
  {
    std::lock_guard lock(sftp_mutex_);
    s = sftp_;
  }
  if (s) s->close();
}

std::shared_ptr<ssh::Sftp> Task::open_sftp() {
  auto s = pool_ ? pool_->take(*conn_) : conn_->get_sftp();
  std::lock_guard lock(sftp_mutex_);
  sftp_ = s;
  if (deleted()) s->close();  // deleted while the session was opening
  return s;
}

void Task::close_sftp() {
  std::shared_ptr<ssh::Sftp> s;
  {
    std::lock_guard lock(sftp_mutex_);
    s = std::move(sftp_);
  }
  if (s) s->close();
}

void Task::release_sftp() {
  std::shared_ptr<ssh::Sftp> s;
  {
    std::lock_guard lock(sftp_mutex_);
    s = std::move(sftp_);
  }
  if (!s) return;
  if (pool_ && !deleted())
    pool_->give_back(*conn_, std::move(s));
  else
    s->close();
}

void Task::report(RowUpdate update) {
  update.task = id_;
  if (observer_) observer_->on_row(update);
}

void Task::report_sample(RowUpdate update) {
  // Under the gate's lock: a pause either comes after this report or sees it dropped.
  std::lock_guard lock(gate_mutex_);
  if (gate_open_) report(std::move(update));
}

void Task::failed(const std::string& error, const std::string& question) {
  close_sftp();
  if (deleted()) return;
  status_ = Status::error;
  app::logger()->error("{}: {}", conn_->host.get(), error);
  RowUpdate u;
  u.status = std::string(status_text(Status::error));
  report(u);
  if (observer_) observer_->on_failed(id_, error);
  // Asked on the GUI thread; this thread's outcome does not wait for the answer.
  if (!question.empty() && !conn_->linkok() && observer_) observer_->on_connection_lost(id_, question);
}

}  // namespace harbix::transfer
