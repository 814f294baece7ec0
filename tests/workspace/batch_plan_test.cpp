#include <gtest/gtest.h>

#include <set>

#include "workspace/batch_plan.h"

namespace harbix::workspace {
namespace {

ConnectInfo form(std::string count, std::string start, std::string port) {
  ConnectInfo info;
  info.count = std::move(count);
  info.host = std::move(start);
  info.port = std::move(port);
  return info;
}

TEST(BatchPlanTest, CountsOnFromTheStartAcrossOctetsWithoutRegisteredHosts) {
  using Hosts = std::vector<std::string>;
  struct Case {
    const char* name;
    ConnectInfo info;
    std::set<std::string> registered;
    Hosts hosts;
  } const cases[] = {
      {"carry into the third octet", form("3", "10.0.0.254", "22"), {}, {"10.0.0.254", "10.0.0.255", "10.0.1.0"}},
      {"carry through two octets", form("2", "172.31.255.255", "22"), {}, {"172.31.255.255", "172.32.0.0"}},
      {"overlapping an earlier batch", form("4", "10.0.0.1", "22"), {"10.0.0.2", "10.0.0.3"}, {"10.0.0.1", "10.0.0.4"}},
      {"every host registered", form("1", "10.0.0.1", "22"), {"10.0.0.1"}, {}},
      {"count 0", form("0", "10.0.0.1", "22"), {}, {}},
      {"the range ends with the address space",
       form("3", "255.255.255.254", "22"),
       {},
       {"255.255.255.254", "255.255.255.255"}},
      {"blanks and leading zeros typed", form(" 2 ", "010.000.000.009", "22"), {}, {"10.0.0.9", "10.0.0.10"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = plan_batch(c.info, [&](const std::string& h) { return c.registered.count(h) > 0; });
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->hosts, c.hosts);
    EXPECT_EQ(plan->port, 22);
  }
}

TEST(BatchPlanTest, NothingIsPlannedForAFormThatIsNotNumbers) {
  const ConnectInfo cases[] = {
      form("two", "10.0.0.1", "22"), form("-1", "10.0.0.1", "22"),   form("2", "10.0.0.1", "ssh"),
      form("2", "10.0.0.1", "0"),    form("2", "10.0.0.1", "65536"), form("2", "10.0.0", "22"),
      form("2", "10.0.0.256", "22"), form("", "10.0.0.1", "22"),
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count + " " + c.host + " " + c.port);
    EXPECT_FALSE(plan_batch(c, [](const std::string&) { return false; }));
  }
}

}  // namespace
}  // namespace harbix::workspace
