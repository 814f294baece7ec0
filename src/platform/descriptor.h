#pragma once
// Descriptors handed from one owner to another: a channel's readiness descriptor watched by
// an event loop that closes what it watches, so the loop gets a copy of its own.

namespace harbix::platform {

// A new descriptor for the same object as `fd` (a descriptor on Linux, a socket on Windows),
// owned by the caller; -1 when the system refuses. Not inherited by programs started later.
int duplicate_descriptor(int fd);

// Keeps `fd` (a descriptor on Linux, a socket on Windows) out of programs started later: the
// web engine starts its helper processes with the descriptors it inherits, and a connection
// a helper holds on to stays open after the program closed it.
void keep_from_children(int fd);

}  // namespace harbix::platform
