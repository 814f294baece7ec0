#include "remote/requests.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "app/globals.h"
#include "app/logging.h"
#include "app/utils.h"
#include "ssh/error.h"

namespace harbix::remote {
namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds configured_timeout() {
  const int seconds = app::globals.timeout.load();
  return std::chrono::seconds(seconds > 0 ? seconds : 10);
}

// One request between its worker, its deadline's watch and the pane: whoever ends it first
// (the job, or the deadline) hands over the outcome; the other finds it ended.
struct Flight {
  std::mutex mutex;
  std::condition_variable ended_cv;
  bool ended = false;
  std::stop_source stop;
};

Failure failure_of(const std::exception& e) {
  Failure f{e.what(), false, false};
  if (const auto* ssh_error = dynamic_cast<const ssh::Error*>(&e)) {
    f.timed_out = ssh_error->kind() == ssh::Error::Kind::timeout;
    f.cancelled = ssh_error->kind() == ssh::Error::Kind::cancelled;
  }
  return f;
}

}  // namespace

void Context::check() const {
  if (stop_.stop_requested()) throw ssh::Error(ssh::Error::Kind::cancelled, "The request was cancelled");
  if (Clock::now() >= deadline_) throw ssh::Error(ssh::Error::Kind::timeout, "The request ran past its deadline");
}

std::chrono::seconds Context::remaining() const {
  const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline_ - Clock::now());
  return std::max(left, std::chrono::seconds(1));
}

std::chrono::milliseconds deadline_for(Span span) { return configured_timeout() * (span == Span::quick ? 2 : 10); }

std::string deadline_text(const std::string& what, std::chrono::milliseconds deadline) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(deadline).count();
  return (what.empty() ? std::string("The request") : what) + " did not end within " + std::to_string(seconds) + " s";
}

struct PaneRequests::State {
  std::mutex mutex;  // ticket, flight, closed (busy() may be asked from any thread)
  app::Post post;
  BusyChanged on_busy;
  std::uint64_t ticket = 0;
  std::shared_ptr<Flight> flight;  // of the current request, while it is in flight
  bool closed = false;

  // GUI thread: the pane's request `of` (0: whichever) has ended; false when it is not
  // the current one.
  bool end_current(std::uint64_t of) {
    bool was_busy;
    {
      std::lock_guard lock(mutex);
      if (closed || (of != 0 && ticket != of)) return false;
      was_busy = std::exchange(flight, nullptr) != nullptr;
    }
    if (was_busy && on_busy) on_busy(false);
    return true;
  }
};

PaneRequests::PaneRequests(app::Post post, BusyChanged busy) : state_(std::make_shared<State>()) {
  state_->post = std::move(post);
  state_->on_busy = std::move(busy);
}

PaneRequests::~PaneRequests() { close(); }

std::uint64_t PaneRequests::start(std::function<Erased(const Context&)> job, std::function<Erased(Failure)> fail,
                                  std::function<void(const Erased&)> answer, RequestOptions options) {
  auto flight = std::make_shared<Flight>();
  std::uint64_t ticket;
  bool was_busy;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return 0;
    ticket = ++state_->ticket;
    if (state_->flight) state_->flight->stop.request_stop();  // superseded
    was_busy = state_->flight != nullptr;
    state_->flight = flight;
  }
  if (!was_busy && state_->on_busy) state_->on_busy(true);

  const auto limit = options.deadline.count() > 0 ? options.deadline : deadline_for(options.span);
  const auto deadline = Clock::now() + limit;
  // The outcome goes to the GUI thread once, from whichever thread ended the request.
  auto hand_over = [state = state_, flight, ticket, answer = std::move(answer)](Erased outcome) {
    {
      std::lock_guard lock(flight->mutex);
      if (flight->ended) return;
      flight->ended = true;
    }
    flight->ended_cv.notify_all();
    // From the worker or the deadline's watch; runs on the GUI thread while the window lives.
    state->post([state, flight, ticket, answer, outcome = std::move(outcome)] {
      if (!state->end_current(ticket)) return;  // superseded, cancelled or closed
      answer(outcome);
    });
  };

  app::new_thread([flight, deadline, job = std::move(job), fail, hand_over] {
    Context context(flight->stop.get_token(), deadline);
    Erased outcome;
    try {
      outcome = job(context);
    } catch (const std::exception& e) {
      outcome = fail(failure_of(e));
    } catch (...) {
      outcome = fail(Failure{"unknown error", false, false});
    }
    hand_over(std::move(outcome));
  });

  app::new_thread([flight, deadline, limit, what = options.what, fail, hand_over] {
    std::unique_lock lock(flight->mutex);
    if (flight->ended_cv.wait_until(lock, deadline, [&] { return flight->ended; })) return;
    lock.unlock();
    flight->stop.request_stop();
    app::logger()->warn("{}", deadline_text(what, limit));
    hand_over(fail(Failure{deadline_text(what, limit), true, false}));
  });
  return ticket;
}

void PaneRequests::cancel() {
  std::shared_ptr<Flight> flight;
  {
    std::lock_guard lock(state_->mutex);
    ++state_->ticket;
    flight = state_->flight;
  }
  if (flight) flight->stop.request_stop();
  state_->end_current(0);
}

void PaneRequests::close() {
  std::shared_ptr<Flight> flight;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return;
    state_->closed = true;
    flight = std::exchange(state_->flight, nullptr);
  }
  if (flight) flight->stop.request_stop();
}

bool PaneRequests::busy() const {
  std::lock_guard lock(state_->mutex);
  return state_->flight != nullptr;
}

std::uint64_t PaneRequests::current() const {
  std::lock_guard lock(state_->mutex);
  return state_->ticket;
}

}  // namespace harbix::remote
