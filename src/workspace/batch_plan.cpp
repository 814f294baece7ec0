#include "workspace/batch_plan.h"

#include <algorithm>
#include <charconv>

#include "app/ipv4.h"
#include "app/text.h"

namespace harbix::workspace {

namespace {

std::optional<std::uint64_t> whole_number(std::string_view text) {
  text = app::trim(text);
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

}  // namespace

std::optional<BatchPlan> plan_batch(const ConnectInfo& info,
                                    const std::function<bool(const std::string&)>& registered) {
  auto count = whole_number(info.count);
  auto port = whole_number(info.port);
  auto start = app::Ipv4::parse(app::trim(info.host));
  if (!count || !port || *port < 1 || *port > 65535 || !start) return std::nullopt;
  BatchPlan plan;
  plan.port = static_cast<int>(*port);
  const std::uint64_t last = std::min<std::uint64_t>(*count, std::uint64_t{1} << 32) + start->value;
  std::vector<app::Ipv4> addresses;
  for (std::uint64_t v = start->value; v < last && v <= 0xffffffffu; ++v) {
    app::Ipv4 a{static_cast<std::uint32_t>(v)};
    if (!registered(a.text())) addresses.push_back(a);
  }
  std::sort(addresses.begin(), addresses.end());
  for (const auto& a : addresses) plan.hosts.push_back(a.text());
  return plan;
}

}  // namespace harbix::workspace
