#pragma once
// Which hosts a batch connect logs in to: `count` consecutive addresses from the start address
// (the 32-bit value plus i, carrying into the higher octets), without the hosts that already
// have a session, in ascending address order.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "workspace/connect_info.h"

namespace harbix::workspace {

struct BatchPlan {
  std::vector<std::string> hosts;  // dotted texts, ascending by address
  int port = 22;
};

// nullopt when the count or port is not a whole number, the port is not 1..65535 or the
// start is not an IPv4 address: nothing is connected then. The range ends at
// 255.255.255.255 (no wrap to 0.0.0.0). `registered` tells whether a host already has a
// session.
std::optional<BatchPlan> plan_batch(const ConnectInfo& info, const std::function<bool(const std::string&)>& registered);

}  // namespace harbix::workspace
