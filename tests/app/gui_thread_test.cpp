// The guard against waits on the GUI thread: other threads are never stopped; on the GUI
// thread the test mode aborts naming the call, and the release mode logs one error per call
// site and goes on.
#include <gtest/gtest.h>

#include <thread>

#include "app/gui_thread.h"
#include "app/logging.h"

namespace harbix::app {
namespace {

void the_window_waits() { forbid_gui_wait("sshClient::recv"); }

// This thread plays the GUI thread for one test.
struct AsGuiThread {
  AsGuiThread() { register_gui_thread(); }
  ~AsGuiThread() { forget_gui_thread(); }
};

TEST(GuiThreadGuardDeathTest, ABlockingCallOnTheGuiThreadAbortsNamingTheCall) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EQ(gui_wait_mode(), GuiWaitMode::abort) << "test binaries run with the guard on";
  EXPECT_DEATH(
      {
        register_gui_thread();
        the_window_waits();
      },
      "blocking call sshClient::recv on the GUI thread");
}

TEST(GuiThreadGuard, OtherThreadsAndATestsOwnSetUpMayWait) {
  AsGuiThread gui;
  std::thread([] { forbid_gui_wait("sshClient::recv"); }).join();
  GuiWaitAllowed set_up;
  forbid_gui_wait("sshClient::connect");
  SUCCEED();
}

TEST(GuiThreadGuard, TheReleaseModeLogsOnceForEachCallSiteAndGoesOn) {
  std::vector<std::string> errors;
  LiveLog live([](std::function<void()> call) { call(); },
               [&](std::vector<std::string>&& lines, std::size_t) {
                 for (auto& l : lines) errors.push_back(l);
               });
  set_gui_wait_mode(GuiWaitMode::log);
  {
    AsGuiThread gui;
    for (int i = 0; i < 3; ++i) the_window_waits();  // one call site, three times
    forbid_gui_wait("vdi_db::cmd");                  // another
  }
  set_gui_wait_mode(GuiWaitMode::abort);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("blocking call sshClient::recv on the GUI thread"), std::string::npos) << errors[0];
  EXPECT_NE(errors[1].find("vdi_db::cmd"), std::string::npos) << errors[1];
}

}  // namespace
}  // namespace harbix::app
