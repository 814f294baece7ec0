// Runs the scanner's engine where a test puts it (inside the lab's segment, through
// `ip netns exec`), printing one line per result:
//   scan_driver hosts FIRST LAST          -> "host IP PING MAC NAME" per address, then "summary COUNT ALIVE"
//   scan_driver targets LIST              -> the same for a typed target list (a CIDR block, ranges, ...)
//   scan_driver ports IP FROM TO          -> "open IP PORT" per open port, then "summary COUNT OPEN"
//   scan_driver network FIRST LAST PORT   -> the same for one port across FIRST..LAST
//   scan_driver wake MAC                  -> "woken" or "failed TEXT"
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tools/address_scan.h"
#include "tools/port_scan.h"
#include "tools/wake_on_lan.h"

using namespace harbix::tools;

namespace {

int hosts(const std::vector<std::uint32_t>& addresses) {
  std::mutex m;
  std::condition_variable cv;
  std::map<std::size_t, HostEvent> replies;
  std::map<std::size_t, std::string> names;
  std::size_t alive_expected = 0;
  HostEvent summary;
  bool done = false;
  AddressScan scan(HostProbes::system(), [&](HostEvent e) {
    std::lock_guard lock(m);
    if (e.kind == HostEvent::reply) replies[e.row] = e;
    if (e.kind == HostEvent::name) names[e.row] = e.text;
    if (e.kind == HostEvent::finished) {
      summary = e;
      done = true;
      alive_expected = e.alive;
    }
    cv.notify_all();
  });
  scan.start(addresses);
  std::unique_lock lock(m);
  if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return done && names.size() == alive_expected; }))
    return std::printf("error timed out\n"), 3;
  for (auto& [row, e] : replies) {
    auto name = names.count(row) ? names[row] : std::string("-");
    std::string ping = e.ping;  // one word: "TCP 22" as "TCP_22"
    std::replace(ping.begin(), ping.end(), ' ', '_');
    std::printf("host %s %s %s %s\n", ip_text(addresses[row]).c_str(), ping.c_str(),
                e.mac.empty() ? "-" : e.mac.c_str(), name.c_str());
  }
  std::printf("summary %zu %zu\n", summary.count, summary.alive);
  return 0;
}

int ports(const PortScanPlan& plan) {
  if (!plan.error.empty()) return std::printf("error %s\n", plan.error.c_str()), 2;
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  PortEvent summary;
  PortScan scan([&](PortEvent e) {
    std::lock_guard lock(m);
    if (e.kind == PortEvent::open) std::printf("open %s %d\n", e.ip.c_str(), e.port);
    if (e.kind == PortEvent::finished) {
      summary = e;
      done = true;
      cv.notify_all();
    }
  });
  scan.start(plan);
  std::unique_lock lock(m);
  if (!cv.wait_for(lock, std::chrono::seconds(120), [&] { return done; })) return std::printf("error timed out\n"), 3;
  std::printf("summary %zu %zu\n", summary.count, summary.total);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string what = argc > 1 ? argv[1] : "";
  if (what == "hosts" && argc == 4) {
    auto range = check_address_range(argv[2], argv[3]);
    if (!range.error.empty()) return std::printf("error %s\n", range.error.c_str()), 2;
    std::vector<std::uint32_t> addresses;
    for (std::uint64_t a = range.start; a <= range.end; ++a) addresses.push_back(static_cast<std::uint32_t>(a));
    return hosts(addresses);
  }
  if (what == "targets" && argc == 3) {
    auto list = parse_scan_targets(argv[2]);
    if (!list.error.empty()) return std::printf("error %s\n", list.error.c_str()), 2;
    return hosts(list.addresses);
  }
  if (what == "ports" && argc == 5) return ports(check_host_ports(argv[2], argv[3], argv[4]));
  if (what == "network" && argc == 5) return ports(check_network_port(argv[2], argv[3], argv[4]));
  if (what == "wake" && argc == 3) {
    auto error = wake_on_lan(argv[2]);
    if (error) return std::printf("failed %s\n", error->c_str()), 1;
    return std::printf("woken\n"), 0;
  }
  std::fprintf(stderr, "usage: scan_driver hosts FIRST LAST | targets LIST | ports IP FROM TO | network FIRST LAST PORT | wake MAC\n");
  return 2;
}
