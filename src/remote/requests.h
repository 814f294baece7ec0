#pragma once
// The requests of one file pane (the file browser, a pane of the transfer window, an editor):
// each runs on a worker thread of its own, under a deadline, and answers on the GUI thread
// through the window's Post. A pane has at most one request whose answer counts: a newer
// request supersedes the one in flight (its stop is requested and its answer dropped), and once
// the pane is closed nothing answers at all. A request that passes its deadline answers with a
// time-out at the deadline, whatever its worker is still waiting on; the worker ends on its own
// at the deadline of the SSH call it waits in (every wait of the SSH layer has one).
//
// run(), cancel(), close() and the answers: GUI thread. Jobs: their worker thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "app/delivery.h"

namespace harbix::remote {

// Why a request failed, as the user is told: the SSH layer's, the server's or the system's
// own text.
struct Failure {
  std::string text;
  bool timed_out = false;  // the request's deadline, or an SSH wait's, ended it
  bool cancelled = false;  // the request was stopped (cancel, superseded, a walk stopped)
};

// A request's outcome: its value or its failure.
template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}              // NOLINT(google-explicit-constructor)
  Result(Failure failure) : failure_(std::move(failure)) {}  // NOLINT(google-explicit-constructor)
  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  const Failure& failure() const { return failure_; }
  const std::string& error() const { return failure_.text; }

 private:
  std::optional<T> value_;
  Failure failure_;
};

// The value of a request that only succeeds or fails.
struct Done {};

// What a job sees of its request, on its worker thread.
class Context {
 public:
  Context(std::stop_token stop, std::chrono::steady_clock::time_point deadline)
      : stop_(std::move(stop)), deadline_(deadline) {}
  // Stopped: cancelled, superseded, its pane closed, or its deadline passed.
  bool stop_requested() const { return stop_.stop_requested(); }
  // Throws ssh::Error (Kind::cancelled) once stopped, (Kind::timeout) once past the deadline:
  // the points between the steps of a job (one SFTP call per link of a listing, per folder of
  // a walk) call it.
  void check() const;
  std::stop_token stop() const { return stop_; }
  std::chrono::steady_clock::time_point deadline() const { return deadline_; }
  // The time left as a limit for one remote command (sshClient::recv): at least one second.
  std::chrono::seconds remaining() const;

 private:
  std::stop_token stop_;
  std::chrono::steady_clock::time_point deadline_;
};

// How long a request may take.
enum class Span {
  quick,  // a few round trips (listing, stat, rename, pwd): twice the configured timeout
  long_,  // work that grows with the files (rm -rf, chmod -R, cat, a walk): ten times it
};
// From the configured timeout (settings "超时"; 10 s when unset).
std::chrono::milliseconds deadline_for(Span span);

struct RequestOptions {
  std::string what;  // named in the time-out's text ("ls /etc")
  Span span = Span::quick;
  std::chrono::milliseconds deadline{0};  // overrides `span` when set
};

// The text of a request ended by its deadline.
std::string deadline_text(const std::string& what, std::chrono::milliseconds deadline);

class PaneRequests {
 public:
  // GUI thread: `busy` is told when the pane's first request starts and when its last answers
  // or is cancelled (the pane shows its activity indicator and holds its buttons meanwhile).
  using BusyChanged = std::function<void(bool busy)>;

  explicit PaneRequests(app::Post post, BusyChanged busy = {});
  ~PaneRequests();  // close()
  PaneRequests(const PaneRequests&) = delete;
  PaneRequests& operator=(const PaneRequests&) = delete;

  // Starts `job` on a worker; `answer` gets its value, what it threw, or the time-out, on the
  // GUI thread, unless a newer request of this pane or close() came first. Returns the
  // request's ticket.
  template <class T>
  std::uint64_t run(std::function<T(const Context&)> job, std::function<void(Result<T>)> answer,
                    RequestOptions options = {}) {
    auto answered = std::make_shared<std::function<void(Result<T>)>>(std::move(answer));
    return start(
        [job = std::move(job)](const Context& context) -> std::shared_ptr<void> {
          return std::make_shared<Result<T>>(job(context));
        },
        [](Failure failure) -> std::shared_ptr<void> { return std::make_shared<Result<T>>(std::move(failure)); },
        [answered](const std::shared_ptr<void>& outcome) {
          (*answered)(std::move(*std::static_pointer_cast<Result<T>>(outcome)));
        },
        std::move(options));
  }

  // The request in flight ends for the pane: its stop is requested, its answer dropped, and
  // the pane is no longer busy.
  void cancel();
  // No answer runs after this (the window's destructor calls it); running jobs are stopped.
  void close();
  bool busy() const;
  // The ticket of the newest request (0 before the first).
  std::uint64_t current() const;

 private:
  struct State;
  using Erased = std::shared_ptr<void>;
  std::uint64_t start(std::function<Erased(const Context&)> job, std::function<Erased(Failure)> fail,
                      std::function<void(const Erased&)> answer, RequestOptions options);

  std::shared_ptr<State> state_;
};

}  // namespace harbix::remote
