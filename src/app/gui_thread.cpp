#include "app/gui_thread.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/logging.h"
#include "platform/process.h"

namespace harbix::app {
namespace {

std::atomic<std::thread::id>& gui_thread() {
  static std::atomic<std::thread::id> id{};
  return id;
}

GuiWaitMode initial_mode() {
  if (const char* env = std::getenv("HARBIX_GUI_GUARD")) {
    if (std::strcmp(env, "abort") == 0) return GuiWaitMode::abort;
    if (std::strcmp(env, "log") == 0) return GuiWaitMode::log;
    if (std::strcmp(env, "trace") == 0) return GuiWaitMode::trace;
  }
#ifdef NDEBUG
  return GuiWaitMode::log;
#else
  return GuiWaitMode::abort;
#endif
}

std::atomic<GuiWaitMode>& mode() {
  static std::atomic<GuiWaitMode> m{initial_mode()};
  return m;
}

thread_local int allowed = 0;
thread_local int dispatching = 0;
std::atomic<bool> dispatch_only{false};

constexpr int kFrames = 24;

// The call and the frames that led here, on standard error (function names where the binary
// exports them).
void print_frames(std::string_view call) {
  std::string head = "harbix: blocking call " + std::string(call) +
                     " on the GUI thread (the window would wait for it); called from:\n";
  std::fputs(head.c_str(), stderr);
  std::fflush(stderr);
  platform::print_stack(kFrames);
}

[[noreturn]] void abort_naming(std::string_view call) {
  print_frames(call);
  std::abort();
}

// A call site: the call's name and the return addresses just above the check, which differ
// between two places that make the same call.
std::string site_of(std::string_view call) {
  std::string site(call);
  const std::vector<void*> frames = platform::stack_frames(6);
  char address[32];
  for (std::size_t i = 2; i < frames.size(); ++i) {
    std::snprintf(address, sizeof address, " %p", frames[i]);
    site += address;
  }
  return site;
}

}  // namespace

void register_gui_thread() { gui_thread().store(std::this_thread::get_id()); }

void forget_gui_thread() { gui_thread().store(std::thread::id{}); }

bool on_gui_thread() { return gui_thread().load() == std::this_thread::get_id(); }

GuiWaitMode gui_wait_mode() { return mode().load(); }

void set_gui_wait_mode(GuiWaitMode m) { mode().store(m); }

GuiDispatch::GuiDispatch() { ++dispatching; }
GuiDispatch::~GuiDispatch() { --dispatching; }
void guard_dispatch_only(bool on) { dispatch_only = on; }

GuiWaitAllowed::GuiWaitAllowed() { ++allowed; }
GuiWaitAllowed::~GuiWaitAllowed() { --allowed; }

void forbid_gui_wait(std::string_view call) {
  if (allowed > 0 || !on_gui_thread()) return;
  if (dispatch_only.load() && dispatching == 0) return;
  if (mode().load() == GuiWaitMode::abort) abort_naming(call);
  static std::mutex mutex;
  static std::set<std::string> reported;
  const std::string site = site_of(call);
  {
    std::lock_guard lock(mutex);
    if (!reported.insert(site).second) return;
  }
  if (mode().load() == GuiWaitMode::trace) print_frames(call);
  logger()->error("blocking call {} on the GUI thread: the window waits for it", call);
}

}  // namespace harbix::app
