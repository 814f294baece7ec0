// Linked into every test binary: a blocking call on the GUI thread aborts the test (and the
// programs the test starts, which inherit the environment), in every build type.
#include <cstdlib>

namespace {
const bool guard_on = [] {
  setenv("HARBIX_GUI_GUARD", "abort", 0);  // an explicit setting of whoever runs the test wins
  return true;
}();
}  // namespace
