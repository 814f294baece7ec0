// Linked into every test binary: the tests' relays write to sockets whose far end may have
// gone (a reset is what some of them test); that write fails with EPIPE, it does not end the
// test process.
#include <csignal>

namespace {
const bool sigpipe_ignored = [] {
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
  return true;
}();
}  // namespace
