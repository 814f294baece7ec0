#pragma once
// Sending the command panel's text (or a control key) into sessions' own shells: the walk
// over a snapshot of the registry, with the state ball of every host reported as it goes.
// The walk blocks on the writes; run it off the GUI thread (the send button does) and post
// what `ball` reports.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "workspace/ball.h"

namespace harbix::ssh {
class sshClient;
}

namespace harbix::workspace {

inline constexpr std::string_view kNeedOneConsole = "需要打开至少1个控制台";

// What goes into each shell: one write per entry, each followed by a line feed.
using Lines = std::vector<std::string>;

// The editor text split at LF, each line without leading and trailing white space; a text
// ending in a line break gives an empty last line ("ls\n" -> "ls", "").
Lines command_lines(std::string_view text);
// "ctrl+c" -> {"\x03"}, "ctrl+z" -> {"\x1a"}; nullopt for any other name.
std::optional<Lines> shortcut_lines(std::string_view name);

struct HostOutcome {
  std::string host;
  bool alive = false;  // the liveness test passed
  bool sent = false;   // every line went in
  std::string error;   // the write's own error text when it failed midway
};

struct BroadcastResult {
  std::vector<HostOutcome> hosts;
  int online = 0;  // broadcast_all: sessions that received everything, the new online count
};

using Session = std::shared_ptr<ssh::sshClient>;
using BallReport = std::function<void(const std::string& host, Ball ball)>;

// "全部会话": every host of `sessions` turns yellow first, then each in turn is tested
// (linkok) and, alive, gets every line: green when all went in, red when dead or a write
// failed (that host's part ends there; the others still get theirs).
BroadcastResult broadcast_all(const std::vector<std::pair<std::string, Session>>& sessions, const Lines& lines,
                              const BallReport& ball);
// "当前会话": the same for the one session (nothing when there is none); the online count
// is not touched by it, so `online` stays 0.
BroadcastResult broadcast_current(const std::string& host, const Session& session, const Lines& lines,
                                  const BallReport& ball);

}  // namespace harbix::workspace
