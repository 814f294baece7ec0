#include "platform/agent.h"

#include <cstdlib>

namespace harbix::platform {

// libssh speaks to an agent over a Unix-domain socket, which Windows 10 has as well: Pageant
// offers one with `pageant --unix <path>` (0.77 and later), and SSH_AUTH_SOCK names it, as the
// OpenSSH tools on Windows expect. Pageant's named pipe is not a socket libssh can open.
std::string ssh_agent_address() {
  const char* sock = std::getenv("SSH_AUTH_SOCK");  // NOLINT(concurrency-mt-unsafe): read, never set here
  return sock ? std::string(sock) : std::string();
}

}  // namespace harbix::platform
