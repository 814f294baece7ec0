#pragma once
// One SFTP channel of an Sftp client: its packet link and its request ids.
// Internal to the SFTP client; used by one thread at a time.

#include <atomic>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_set>

#include "ssh/error.h"
#include "app/gui_thread.h"
#include "ssh/sftp_link.h"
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
  std::unique_ptr<PacketLink> link;
  std::uint32_t next_id = 1;
  // Requests whose replies nobody waits for (a close sent without waiting, requests of a
  // transfer that stopped): their replies are dropped when they arrive.
  std::unordered_set<std::uint32_t> forgotten;

  std::uint32_t id() { return next_id++; }
  void send(std::string_view packet) { link->send(std::string(packet)); }
  void send(std::string&& packet) { link->send(std::move(packet)); }

  // The next reply if one is complete; never blocks. Its body is valid until the next call.
  std::optional<Packet> poll() {
    while (std::optional<Packet> p = link->next())
      if (forgotten.empty() || !forgotten.erase(p->id)) return p;
    return std::nullopt;
  }

  // Blocks for the next reply; gives up when `closed` is set, a stop is requested or nothing
  // arrives within `limit` (Error::Kind::timeout).
  Packet wait(const std::atomic<bool>& closed, std::chrono::milliseconds limit, const std::stop_token& stop = {}) {
    app::forbid_gui_wait("sftp::Lane::wait");
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (closed) throw Error(Error::Kind::closed, "The SFTP session is closed");
      if (stop.stop_requested()) throw Error(Error::Kind::cancelled, "The transfer was cancelled");
      if (std::optional<Packet> p = poll()) return *p;
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline)
        throw Error(Error::Kind::timeout,
                    "The SFTP server did not answer within " +
                        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s");
      link->wait(std::min(deadline, now + std::chrono::milliseconds(200)));
    }
  }
};

}  // namespace harbix::ssh::sftp
