#include "platform/agent.h"

#include <cstdlib>

namespace harbix::platform {

std::string ssh_agent_address() {
  const char* sock = std::getenv("SSH_AUTH_SOCK");  // NOLINT(concurrency-mt-unsafe): read, never set here
  return sock ? std::string(sock) : std::string();
}

}  // namespace harbix::platform
