#pragma once
// Blocking work with a bound on silence rather than on length: the caller waits while the
// work keeps moving (a large upload on a slow link may take long), and gives up once it has
// been still for too long (a stalled link), so the caller cannot hang for ever.

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>

namespace harbix::remote {

// The work calls `progress()` whenever it moves on, and should end soon after `stop` is
// requested. Runs on a thread of its own.
using BoundedWork = std::function<void(const std::function<void()>& progress, std::stop_token stop)>;

struct BoundedLimits {
  std::chrono::milliseconds stall{std::chrono::seconds(10)};  // longest time without progress
  std::chrono::milliseconds grace{std::chrono::seconds(2)};   // each of the two steps of giving up
};

// Runs `work` and waits for it on the calling thread. When it made no progress for
// `limits.stall`, the stop is requested; if it has not ended `grace` later, `on_stall` runs
// on the calling thread (it closes what the work waits on); `grace` after that the wait ends
// and the work is left to end on its own (everything it uses must be its own or shared).
// Returns "" when the work succeeded, else its error text (what() of what it threw), after a
// time-out note when it stalled.
std::string run_bounded(BoundedWork work, const BoundedLimits& limits, const std::function<void()>& on_stall = {});

}  // namespace harbix::remote
