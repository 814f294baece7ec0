#pragma once
// The rule that the GUI thread never waits for the network, the database or a remote command,
// checked where the waiting happens. The program registers its GUI thread at start; every
// blocking call of the SSH core, the database access, the HTTP client and the remote-command
// runner calls forbid_gui_wait() first. On the GUI thread that is a fault of the caller:
// debug and test builds abort at once, naming the call and the frames that led to it, so a
// test that makes the window wait fails where it waits; release builds write one ERROR record
// per call site and go on, so the engineer's program does not end over it.
//
// Which builds abort: those without NDEBUG, and any process whose environment says
// HARBIX_GUI_GUARD=abort (test binaries set it for themselves and the programs they start;
// "log" turns the abort off again, for a test that wants the release behaviour).

#include <string_view>

namespace harbix::app {

// trace: as log, and the frames of each call site's first call go to standard error as well
// (HARBIX_GUI_GUARD=trace: a whole test run lists every place that waits, without stopping).
enum class GuiWaitMode { abort, log, trace };

// GUI thread, once at start-up (MyApp, the GUI test harness).
void register_gui_thread();
// No thread is the GUI thread any more (tests that played one).
void forget_gui_thread();
// Any thread.
bool on_gui_thread();

// Any thread, at the start of a call that may wait for a peer. `call` names it
// ("sshClient::recv").
void forbid_gui_wait(std::string_view call);

// A test's own set-up (a login the test makes before it drives the window) runs on the GUI
// thread without being the program's wait: the guard is off on this thread while one lives.
// Never used by the program itself.
class GuiWaitAllowed {
 public:
  GuiWaitAllowed();
  ~GuiWaitAllowed();
  GuiWaitAllowed(const GuiWaitAllowed&) = delete;
  GuiWaitAllowed& operator=(const GuiWaitAllowed&) = delete;
};

// While one lives on the GUI thread, that thread dispatches the toolkit's events: the window's
// own code, its posted calls, its timers and the dialogs they open run under it.
class GuiDispatch {
 public:
  GuiDispatch();
  ~GuiDispatch();
  GuiDispatch(const GuiDispatch&) = delete;
  GuiDispatch& operator=(const GuiDispatch&) = delete;
};
// The GUI test harness: the guard looks only at waits made while a GuiDispatch lives, not at a
// test's own logins and checks between two turns of the event loop (a test drives the window
// from the GUI thread and talks to the lab from it as well). The program, which runs nothing
// on its GUI thread but the toolkit's loop, looks at every wait there.
void guard_dispatch_only(bool on);

// The mode in force (read from the build and the environment at first use, then as set).
GuiWaitMode gui_wait_mode();
void set_gui_wait_mode(GuiWaitMode mode);

}  // namespace harbix::app
