#pragma once
// One SFTP channel of an Sftp client: the channel, its packet framer and its request ids.
// Internal to the SFTP client; used by one thread at a time.

#include <atomic>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_set>

#include "ssh/channel.h"
#include "ssh/error.h"
#include "ssh/sftp_wire.h"

namespace harbix::ssh::sftp {

[[noreturn]] inline void unexpected(std::uint8_t type) {
  throw Error(Error::Kind::protocol, "Unexpected SFTP reply of type " + std::to_string(type));
}

[[noreturn]] inline void throw_status(std::string_view body, const std::string& path) {
  StatusReply st = parse_status(body);
  throw SftpError(st.code, st.message.empty() ? status_text(st.code) : st.message, path);
}

struct Lane {
  std::shared_ptr<Channel> channel;
  Framer framer;
  std::uint32_t next_id = 1;
  // Requests whose replies nobody waits for (a close sent without waiting, requests of a
  // transfer that stopped): their replies are dropped when they arrive.
  std::unordered_set<std::uint32_t> forgotten;

  std::uint32_t id() { return next_id++; }
  void send(std::string_view packet) { channel->write(packet); }
  void send(std::string&& packet) { channel->write(std::move(packet)); }

  // The next reply if one is complete; never blocks. Its body is valid until the next call.
  std::optional<Packet> poll() {
    for (;;) {
      std::optional<Packet> p = framer.next();
      if (!p) {
        std::size_t before = framer.pending();
        bool ended = channel->take(framer.buffer());
        if (framer.pending() > before) continue;
        if (ended) throw Error(Error::Kind::closed, "The SFTP server ended the session");
        return std::nullopt;
      }
      if (!forgotten.empty() && forgotten.erase(p->id)) continue;
      return p;
    }
  }

  // Blocks for the next reply; gives up when `closed` is set or a stop is requested.
  Packet wait(const std::atomic<bool>& closed, const std::stop_token& stop = {}) {
    for (;;) {
      if (closed) throw Error(Error::Kind::closed, "The SFTP session is closed");
      if (stop.stop_requested()) throw Error(Error::Kind::cancelled, "The transfer was cancelled");
      if (std::optional<Packet> p = poll()) return *p;
      channel->wait_readable(std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
    }
  }
};

}  // namespace harbix::ssh::sftp
