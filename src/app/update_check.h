#pragma once
// The check for a newer build: `curl <server>/version` prints the newest build number.
// The server is the [default] update_server setting (a base URL such as
// "https://updates.example.com"); no server set means no check.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/delivery.h"
#include "app/utils.h"
#include "platform/process.h"

namespace harbix::app {

inline constexpr long kBuildNumber = 250214;
// "4.0 - 250214": the title bar reads "Harbix v" followed by it.
std::string version_text();

// "http(s)://host[:port]" and nothing else.
bool valid_update_server(std::string_view server);

// The build number in curl's output when it is a whole number greater than `current`.
std::optional<long> newer_build(std::string_view output, long current = kBuildNumber);

struct UpdateOffer {
  long build = 0;
  std::string download_url;  // <server>/harbix
};

using ProgramRunner = std::function<platform::ProgramResult(const std::vector<std::string>&)>;

// Runs the check (blocking: call it on a background thread). Every failure is silent: no
// server, an invalid server text, curl missing, no reply or a reply that is not a number.
std::optional<UpdateOffer> check_for_update(std::string_view server, const ProgramRunner& run = {});

// Runs the check on a daemon thread of its own. A newer build's offer reaches `on_offer` on the
// window's thread through `post` (dropped there once the window is gone), and only while this
// is the newest check of `checks`: a check started later makes this one's result outdated.
// No server set: no thread, nullptr.
std::shared_ptr<ThreadHandle> start_update_check(const std::string& server, Post post,
                                                 std::shared_ptr<Latest> checks,
                                                 std::function<void(const UpdateOffer&)> on_offer,
                                                 ProgramRunner run = {});

}  // namespace harbix::app
