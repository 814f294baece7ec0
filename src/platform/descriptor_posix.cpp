#include "platform/descriptor.h"

#include <fcntl.h>

namespace harbix::platform {

int duplicate_descriptor(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

}  // namespace harbix::platform
