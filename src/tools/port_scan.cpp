#include "tools/port_scan.h"

#include "platform/net_probe.h"

namespace harbix::tools {

PortScan::PortScan(Sink sink, std::size_t probes_at_once, std::chrono::milliseconds limit)
    : sink_(std::move(sink)), at_once_(probes_at_once ? probes_at_once : 1), limit_(limit) {}

PortScan::~PortScan() {
  stop();
  for (auto& t : launchers_) t.join();
}

std::uint64_t PortScan::start(const PortScanPlan& plan) {
  std::vector<std::thread> old;
  std::uint64_t number;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) *stopped_ = true;
    stopped_ = std::make_shared<std::atomic<bool>>(false);
    number = ++number_;
    running_ = true;
    old.swap(launchers_);
    launchers_.emplace_back([this, plan, number, stopped = stopped_] { run(plan, number, stopped); });
  }
  // An earlier scan's launcher ends within one probe limit of its stop; it is joined outside
  // the lock, which its last probe may take.
  for (auto& t : old) t.join();
  return number;
}

void PortScan::stop() {
  std::lock_guard lock(mutex_);
  if (stopped_) *stopped_ = true;
  running_ = false;
}

void PortScan::run(const PortScanPlan& plan, std::uint64_t number, const std::shared_ptr<std::atomic<bool>>& stopped) {
  std::size_t count = plan.network ? (plan.last & 255) - (plan.first & 255) + 1
                                   : static_cast<std::size_t>(plan.end_port - plan.start_port + 1);
  std::size_t left = count, total = 0, started = 0;
  int percent = -1;
  auto next = [&]() -> std::optional<platform::ConnectTarget> {
    if (started == count || *stopped) return std::nullopt;
    platform::ConnectTarget t;
    if (plan.network) {
      t.address = plan.first + static_cast<std::uint32_t>(started);
      t.port = static_cast<std::uint16_t>(plan.port);
    } else {
      t.address = plan.host;
      t.port = static_cast<std::uint16_t>(plan.start_port + static_cast<int>(started));
    }
    ++started;
    return t;
  };
  auto done = [&](const platform::ConnectTarget& t, bool connected) {
    if (connected) {
      ++total;
      auto e = PortEvent::of(PortEvent::open, number);
      e.ip = ip_text(t.address);
      e.port = t.port;
      sink_(std::move(e));
    }
    --left;
    int now = static_cast<int>((count - left) * 100 / count);
    if (now != percent) {
      percent = now;
      auto p = PortEvent::of(PortEvent::progress, number);
      p.percent = now;
      sink_(p);
    }
    if (left == 0 && !*stopped) {
      auto f = PortEvent::of(PortEvent::finished, number);
      f.total = total;
      f.count = count;
      {
        std::lock_guard lock(mutex_);
        if (!*stopped) running_ = false;
      }
      sink_(f);
    }
  };
  platform::connect_probes(next, done, at_once_, limit_);
}

}  // namespace harbix::tools
