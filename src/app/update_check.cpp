#include "app/update_check.h"

#include <chrono>
#include <regex>

#include "app/gui_thread.h"
#include "app/text.h"

namespace harbix::app {

std::string version_text() { return "4.0 - " + std::to_string(kBuildNumber); }

bool valid_update_server(std::string_view server) {
  static const std::regex pattern(R"(https?://[A-Za-z0-9]([A-Za-z0-9.-]{0,252})(:[0-9]{1,5})?)");
  return std::regex_match(server.begin(), server.end(), pattern);
}

std::optional<long> newer_build(std::string_view output, long current) {
  output = trim(output, " \t\r\n");
  if (output.empty() || output.size() > 18) return std::nullopt;
  long value = 0;
  for (char c : output) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value > current ? std::optional<long>(value) : std::nullopt;
}

std::optional<UpdateOffer> check_for_update(std::string_view server, const ProgramRunner& run) {
  app::forbid_gui_wait("app::check_for_update");
  if (!valid_update_server(server)) return std::nullopt;
  std::vector<std::string> argv{"curl", std::string(server) + "/version"};
  platform::ProgramResult result =
      run ? run(argv) : platform::run_program(argv, std::chrono::seconds(30));
  auto build = newer_build(result.output);
  if (!build) return std::nullopt;
  return UpdateOffer{*build, std::string(server) + "/harbix"};
}

std::shared_ptr<ThreadHandle> start_update_check(const std::string& server, Post post,
                                                 std::shared_ptr<Latest> checks,
                                                 std::function<void(const UpdateOffer&)> on_offer,
                                                 ProgramRunner run) {
  if (server.empty()) return nullptr;
  const std::uint64_t ticket = checks->next();
  return new_thread([server, post = std::move(post), checks = std::move(checks), ticket,
                     on_offer = std::move(on_offer), run = std::move(run)] {
    auto offer = check_for_update(server, run);
    if (!offer) return;
    // From the update-check thread: the offer belongs to the window's thread.
    post([checks, ticket, on_offer, offer = *offer] {
      if (checks->current(ticket)) on_offer(offer);
    });
  });
}

}  // namespace harbix::app
