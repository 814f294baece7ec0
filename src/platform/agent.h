#pragma once
// Where the engineer's SSH agent listens: the Unix-domain socket SSH_AUTH_SOCK names (on Windows
// Pageant's, started with --unix). Any thread.

#include <string>

namespace harbix::platform {

// Empty when no agent is known.
std::string ssh_agent_address();

}  // namespace harbix::platform
