#pragma once
// Descriptors handed from one owner to another: a channel's readiness descriptor watched by
// an event loop that closes what it watches, so the loop gets a copy of its own.

namespace harbix::platform {

// A new descriptor for the same object as `fd` (a descriptor on Linux, a socket on Windows),
// owned by the caller; -1 when the system refuses. Not inherited by programs started later.
int duplicate_descriptor(int fd);

}  // namespace harbix::platform
