#include "workspace/broadcast.h"

#include <exception>

#include "app/text.h"
#include "ssh/ssh_client.h"

namespace harbix::workspace {

Lines command_lines(std::string_view text) {
  Lines out;
  for (std::string_view line : app::split(text, '\n')) out.emplace_back(app::trim(line));
  return out;
}

std::optional<Lines> shortcut_lines(std::string_view name) {
  if (name == "ctrl+c") return Lines{"\x03"};
  if (name == "ctrl+z") return Lines{"\x1a"};
  return std::nullopt;
}

namespace {

HostOutcome send_to(const std::string& host, const Session& session, const Lines& lines, const BallReport& ball) {
  HostOutcome outcome;
  outcome.host = host;
  outcome.alive = session->linkok();
  if (outcome.alive) {
    try {
      for (const auto& line : lines) session->send(line);
      outcome.sent = true;
    } catch (const std::exception& e) {
      outcome.error = e.what();
    }
  }
  ball(host, outcome.sent ? Ball::green : Ball::red);
  return outcome;
}

}  // namespace

BroadcastResult broadcast_all(const std::vector<std::pair<std::string, Session>>& sessions, const Lines& lines,
                              const BallReport& ball) {
  BroadcastResult result;
  for (const auto& [host, session] : sessions) ball(host, Ball::yellow);
  for (const auto& [host, session] : sessions) {
    result.hosts.push_back(send_to(host, session, lines, ball));
    if (result.hosts.back().sent) ++result.online;
  }
  return result;
}

BroadcastResult broadcast_current(const std::string& host, const Session& session, const Lines& lines,
                                  const BallReport& ball) {
  BroadcastResult result;
  if (!session) return result;
  ball(host, Ball::yellow);
  result.hosts.push_back(send_to(host, session, lines, ball));
  return result;
}

}  // namespace harbix::workspace
