// Taking over a registered session: the workspace's sshClient keeps owning its connection
// and shell; the page's worker only reads and writes the shell while it is shown.

#include "app/globals.h"
#include "app/logging.h"
#include "ssh/channel.h"
#include "ssh/error.h"
#include "ssh/ssh_client.h"
#include "ssh/transport.h"
#include "velnor/ssh_backend.h"

namespace harbix::velnor {
namespace {

// While nobody shows the shell it keeps only a tail of its output; a page that shows it
// holds the remote side back instead (kShownShellBuffer), so nothing it displays is dropped.
constexpr std::size_t kUnshownTail = 256 * 1024;

bool alive(const std::shared_ptr<ssh::Channel>& channel) {
  return channel && !channel->is_closed() && channel->transport().is_active();
}

}  // namespace

std::optional<Attachment> SshBackend::take_over(const LoginRequest& r) {
  auto& registry = app::globals.multi_ssh_conn;
  std::shared_ptr<ssh::sshClient> session;
  bool reconnect = false;
  {
    std::lock_guard lock(registry.mutex());
    session = registry.find_locked(r.hostname);
    if (!session || session->username.get() != r.username || session->password.get() != r.password)
      return std::nullopt;
    bool live = alive(session->channel.get());
    if (!session->console) {
      // A session that never connected is not taken over; a dropped one is logged in again.
      if (!session->channel.get()) return std::nullopt;
      session->console = true;
      reconnect = !live;
    } else if (!live) {
      reconnect = true;
    } else {
      return std::nullopt;  // shown by another page: this page gets a connection of its own
    }
  }

  std::string where = r.hostname + ":" + session->port.text();
  if (reconnect) {
    app::logger("velnor")->info("reconnecting the registered session of {}", r.hostname);
    try {
      session->connect(static_cast<int>(login_timeout().count() / 1000));
    } catch (const ssh::Error& e) {
      app::logger("velnor")->error("reconnect of {} failed: {}", where, e.what());
      if (e.kind() == ssh::Error::Kind::connect) throw LoginError("Unable to connect to " + where);
      if (e.kind() == ssh::Error::Kind::auth) throw LoginError("Authentication failed.");
      throw LoginError(e.what());
    }
  }
  auto channel = session->channel.get();
  if (!channel) throw LoginError("Unable to connect to " + where);
  try {
    channel->set_overflow(ssh::Channel::Overflow::block, kShownShellBuffer);
    if (!r.totp.empty()) channel->write(r.totp + "\n");
    Attachment a;
    a.encoding = config_.forced_encoding.empty() ? detect_encoding(channel->transport()) : config_.forced_encoding;
    a.channel = std::make_shared<TransportChannel>(channel);
    a.taken_over = true;
    a.destination = where;
    // The session stays open and registered; it only goes back to keeping a tail.
    a.release = [channel] { channel->set_overflow(ssh::Channel::Overflow::keep_tail, kUnshownTail); };
    app::logger("velnor")->info("page took over the registered session of {}", r.hostname);
    return a;
  } catch (const ssh::Error& e) {
    app::logger("velnor")->error("taking over {} failed: {}", where, e.what());
    throw LoginError(e.what());
  }
}

}  // namespace harbix::velnor
