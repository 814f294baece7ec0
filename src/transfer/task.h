#pragma once
// What the two kinds of transfer task share: the state, the pause gate, the task's own SFTP
// session and the reports to the window. A task is driven by the scheduler (TaskManager) from
// the GUI thread and runs its transfer on a transfer thread of its own; it never touches a
// window: every change of its row goes to its TaskObserver on the transfer thread, and the
// window's observer posts it to the GUI thread (app::Post or app::Batcher).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace harbix::ssh {
class Sftp;
class sshClient;
}  // namespace harbix::ssh

namespace harbix::transfer {

class SftpPool;

enum class Status { waiting, running, paused, finished, error, deleted };

// The status column's text: "等待", "进行中", "暂停", "完成", "异常" ("" for deleted).
std::string_view status_text(Status status);

// A change of one row of the task list; only the fields that are set change. Text fields set
// to "" clear their column.
struct RowUpdate {
  std::uint64_t task = 0;                // Task::id()
  std::optional<std::string> child;      // a multi-file upload's child row, by its local path
  std::optional<std::string> status;     // column 1
  std::optional<double> gauge;           // the task row's gauge, percent
  std::optional<std::string> progress;   // the gauge's text, or column 2 of a child row ("37.5%")
  std::optional<std::string> total;      // column 3, when the size changed
  std::optional<std::string> speed;      // column 6 ("1.5M/s")
  std::optional<std::string> remaining;  // column 7 ("00:01:05")
};

// Implemented by the window. Every call comes from a transfer thread.
class TaskObserver {
 public:
  virtual ~TaskObserver() = default;
  virtual void on_row(const RowUpdate& update) = 0;
  // An upload changed the remote folder: the remote list should be listed again.
  virtual void on_remote_changed(std::uint64_t /*task*/) {}
  // The transfer failed (the error's own text, also logged at ERROR).
  virtual void on_failed(std::uint64_t /*task*/, const std::string& /*error*/) {}
  // The transfer failed and the session's liveness test failed too: the window asks
  // `question` (title "连接异常") and on OK calls reconnect() on a worker thread.
  virtual void on_connection_lost(std::uint64_t /*task*/, const std::string& /*question*/) {}
};

// Connects the session again; "" on success, else the text to show ("连接失败，请检查网络！").
// Blocks: call it off the GUI thread.
std::string reconnect(ssh::sshClient& conn);

class Task {
 public:
  Task(std::string type, std::shared_ptr<ssh::sshClient> conn, std::shared_ptr<TaskObserver> observer);
  virtual ~Task();
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  std::uint64_t id() const { return id_; }
  const std::string& type() const { return type_; }  // "download", "upload", "multi_upload"
  Status status() const { return status_; }
  const std::shared_ptr<ssh::sshClient>& conn() const { return conn_; }

  // Runs the transfer to its end on the calling (transfer) thread.
  virtual void start() = 0;
  void pause();   // status paused, gate closed
  void resume();  // status waiting, gate open
  void stop();    // closes the task's SFTP session, so a running copy fails
  // Whether a transfer thread is still inside start() (a deleted task's thread ends soon).
  bool transferring() const { return in_transfer_; }

 protected:
  friend class TaskManager;

  // Called by the copy at each progress report: waits while the gate is closed, polling every
  // 0.5 s, and throws ssh::Error(cancelled) once the task is deleted.
  void wait_gate();
  void set_status(Status s) { status_ = s; }
  void report(RowUpdate update);
  // A progress sample (speed, remaining time): dropped when the gate closed after the copy
  // passed it, so that a row just paused keeps the speed its pause cleared.
  void report_sample(RowUpdate update);
  // The SFTP session for one transfer (from the scheduler's pool, else a new one), kept where
  // stop() finds it.
  std::shared_ptr<ssh::Sftp> open_sftp();
  void close_sftp();
  // The transfer ended well: the session may serve the next task on the same connection.
  void release_sftp();
  // The end of a failed transfer: quiet when deleted, else "异常", the error reported and,
  // when the session is gone, the reconnect question (none when `question` is empty).
  void failed(const std::string& error, const std::string& question);
  std::stop_token stop_token() const { return stop_.get_token(); }
  const std::shared_ptr<TaskObserver>& observer() const { return observer_; }
  bool deleted() const { return status_ == Status::deleted; }

  // The scheduler's side (under its lock).
  void open_gate();
  void mark_deleted();
  // After the transfer thread let go of everything (or at delete when no thread runs): what a
  // deleted task leaves behind is removed.
  virtual void discard_leftovers() {}
  std::atomic<bool> in_transfer_{false};  // a transfer thread runs start(); set under the scheduler's lock
  std::shared_ptr<SftpPool> pool_;        // set by the scheduler when the task is added
  bool discard_on_exit_ = false;          // deleted unfinished: that thread removes the leftovers

 private:
  const std::uint64_t id_;
  const std::string type_;
  const std::shared_ptr<ssh::sshClient> conn_;
  const std::shared_ptr<TaskObserver> observer_;
  std::atomic<Status> status_{Status::waiting};
  std::mutex gate_mutex_;
  std::condition_variable gate_cv_;
  bool gate_open_ = true;
  std::stop_source stop_;
  std::mutex sftp_mutex_;
  std::shared_ptr<ssh::Sftp> sftp_;
};

// Percent with one decimal, as the gauge shows it.
double one_decimal(double value);
std::string percent_text(double value);  // "37.5%"

}  // namespace harbix::transfer
