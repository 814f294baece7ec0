// Taking over a registered session: the workspace's sshClient keeps owning its connection
// and shell; the page's worker only reads and writes the shell while it is shown.

#include "app/logging.h"
#include "ssh/channel.h"
#include "ssh/error.h"
#include "ssh/ssh_client.h"
#include "ssh/transport.h"
#include "velnor/encoding.h"
#include "velnor/ssh_backend.h"

namespace harbix::velnor {
namespace {

// While nobody shows the shell it keeps only a tail of its output; a page that shows it
// holds the remote side back instead (kShownShellBuffer), so nothing it displays is dropped.
constexpr std::size_t kUnshownTail = 256 * 1024;

}  // namespace

std::optional<Attachment> SshBackend::take_over(const LoginRequest& r) {
  if (!config_.registry) return std::nullopt;
  auto& registry = *config_.registry;
  auto claim = ssh::claim_console(registry, r.hostname, r.username, r.password);
  if (!claim) return std::nullopt;
  auto& session = claim->session;
  std::string where = r.hostname + ":" + session->port.text();
  std::shared_ptr<ssh::Channel> channel;
  try {
    if (claim->reopen) app::logger("velnor")->info("opening the shell of the registered session of {} again", r.hostname);
    channel = ssh::open_console(registry, *claim, static_cast<int>(login_timeout().count() / 1000));
  } catch (const ssh::Error& e) {
    app::logger("velnor")->error("reconnect of {} failed: {}", where, e.what());
    if (e.kind() == ssh::Error::Kind::connect) throw LoginError("Unable to connect to " + where);
    if (e.kind() == ssh::Error::Kind::auth) throw LoginError("Authentication failed.");
    throw LoginError(e.what());
  }
  // A takeover that fails after the shell is back gives the session back to the workspace.
  auto give_back = [&] { ssh::release_console(registry, *claim); };
  if (!channel) {
    give_back();
    throw LoginError("Unable to connect to " + where);
  }
  try {
    channel->set_overflow(ssh::Channel::Overflow::shown, kShownShellBuffer);
    if (!r.totp.empty()) channel->write(r.totp + "\n");
    Attachment a;
    a.encoding = !r.encoding.empty()               ? r.encoding
                 : config_.forced_encoding.empty() ? detect_encoding(channel->transport())
                                                   : config_.forced_encoding;
    a.encode_input = input_encoder(a.encoding);
    a.channel = std::make_shared<TransportChannel>(channel);
    a.taken_over = true;
    a.destination = where;
    // When the page goes (closed, dropped, never claimed) the session stays open and
    // registered: its shell goes back to keeping a tail and the workspace, or the next page,
    // may show it again. The tail first: a page that claims it after the flag is down holds
    // the remote side back again, and nothing here may undo that.
    a.release = [registry = &registry, claim = *claim, channel] {
      channel->set_overflow(ssh::Channel::Overflow::keep_tail, kUnshownTail);
      ssh::release_console(*registry, claim);
    };
    app::logger("velnor")->info("page took over the registered session of {}", r.hostname);
    return a;
  } catch (const ssh::Error& e) {
    app::logger("velnor")->error("taking over {} failed: {}", where, e.what());
    give_back();
    throw LoginError(e.what());
  }
}

}  // namespace harbix::velnor
