// main() of every GUI test binary: a private Xvfb display (none when only listing the tests),
// then the toolkit, then the tests.
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "gui/harness.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  harbix::gui::Xvfb display;
  harbix::gui::wx_start(argc, argv);
  const int result = RUN_ALL_TESTS();
  harbix::gui::wx_stop();
  return result;
}
