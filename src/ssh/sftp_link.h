#pragma once
// What the SFTP client talks through: whole request packets out, whole reply packets in.
// Each SFTP channel of a session is one link; the real one runs over an SSH channel of the
// transport, and tests put a scripted server behind one to feed the client hostile replies.
// A link is driven by one thread at a time, except close(), which any thread may call.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ssh/sftp_wire.h"

namespace harbix::ssh {

class Channel;
class Transport;
class Waker;

namespace sftp {

class PacketLink {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~PacketLink() = default;

  // Queues one whole packet behind the earlier ones.
  virtual void send(std::string&& packet) = 0;
  // The next complete reply without blocking, nullopt while none is there. Its body stays
  // valid until the next call. Throws Error(Kind::closed) once the server ended the session,
  // Error(Kind::protocol) for bytes that are no packet.
  virtual std::optional<Packet> next() = 0;
  // Returns when a reply may have arrived, or at the deadline.
  virtual void wait(Clock::time_point deadline) = 0;
  // Arrivals also poke `waker` from now on, so one thread can wait on several links.
  virtual void set_waker(std::shared_ptr<Waker> waker) = 0;
  // Ends the link; the server's late replies are dropped and waits return.
  virtual void close() = 0;
};

// Makes a new link with the server's SFTP subsystem started on it (version not yet agreed).
// Called on the thread of an operation and on the helper threads that open extra channels.
using LinkOpener = std::function<std::unique_ptr<PacketLink>()>;

// The real link: the "sftp" subsystem on a new session channel of `transport`.
LinkOpener channel_links(std::shared_ptr<Transport> transport);

}  // namespace sftp
}  // namespace harbix::ssh
