// main() of the shell's GUI tests: as every GUI test binary (a private Xvfb display, the
// toolkit, the tests), but with the program's own application class, so that the tests see
// how the program handles events; only the start-up (error log, update check, main frame) is
// left to the tests.
#include <gtest/gtest.h>

#include "app/ui/MyApp.h"
#include "gui/harness.h"

namespace {

class ShellTestApp : public harbix::app::ui::MyApp {
 public:
  bool OnInit() override {
    init_identity();
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  harbix::gui::Xvfb display;
  harbix::gui::wx_start(argc, argv, new ShellTestApp);
  const int result = RUN_ALL_TESTS();
  harbix::gui::wx_stop();
  return result;
}
