// Taking over a registered session: the workspace's sshClient keeps owning its connection
// and shell; the page's worker only reads and writes the shell while it is shown.

#include "velnor/ssh_backend.h"

#if __has_include("ssh/ssh_client.h")
#error "wire the registry takeover"
#endif

namespace harbix::velnor {

std::optional<Attachment> SshBackend::take_over(const LoginRequest&) { return std::nullopt; }

}  // namespace harbix::velnor
