#include "ssh/remote_command.h"

#include <algorithm>

#include "app/globals.h"
#include "app/gui_thread.h"
#include "ssh/channel.h"
#include "ssh/error.h"
#include "ssh/transport.h"

namespace harbix::ssh {
namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds configured_timeout() {
  int seconds = app::globals.timeout.load();
  return std::chrono::seconds(seconds > 0 ? seconds : 10);
}

// Ends a command that must not go on: the signal first (closing alone leaves a command that
// does not write running on the host), then the channel.
void end(Channel& channel) {
  try {
    channel.send_signal("KILL");
  } catch (const Error&) {
    // the channel may already be gone; closing is what matters
  }
  channel.close();
}

}  // namespace

CommandResult run_command(Transport& transport, const std::string& command, const CommandOptions& options) {
  app::forbid_gui_wait("ssh::run_command");
  const auto deadline = Clock::now() + options.timeout.value_or(configured_timeout());
  auto channel = transport.open_session();
  if (options.pty) channel->request_pty("xterm", 200, 50);
  channel->exec(command);
  channel->send_eof();

  CommandResult result;
  std::string piece;
  for (;;) {
    bool ended = false;
    piece.clear();
    try {
      ended = channel->take(piece) && channel->at_end();
    } catch (const Error&) {
      if (!transport.is_active()) throw;
      ended = true;  // the channel closed under us: what came is the result
    }
    if (!piece.empty()) {
      std::size_t room = options.max_output - std::min(options.max_output, result.out.size());
      result.out.append(piece, 0, std::min(room, piece.size()));
      if (piece.size() > room) {
        result.truncated = true;
        break;
      }
    }
    if (ended) break;
    if (options.stop.stop_requested()) {
      result.cancelled = true;
      break;
    }
    auto now = Clock::now();
    if (now >= deadline) {
      result.timed_out = true;
      break;
    }
    // Short waits, so that a stop request is seen soon.
    channel->wait_readable(std::min(deadline, now + std::chrono::milliseconds(100)));
  }
  result.err = channel->take_stderr();
  if (result.truncated || result.cancelled || result.timed_out) {
    end(*channel);
  } else {
    // The exit status comes with or just after the end of the output.
    auto status_deadline = std::min(deadline, Clock::now() + std::chrono::seconds(2));
    auto waker = channel->waker();
    for (;;) {
      auto seen = waker->value();
      if (channel->exit_status() || channel->is_closed() || !waker->wait_change(seen, status_deadline)) break;
    }
    result.exit_status = channel->exit_status();
    channel->close();
  }
  return result;
}

}  // namespace harbix::ssh
