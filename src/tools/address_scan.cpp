#include "tools/address_scan.h"

#include <semaphore>
#include <thread>

#include "app/logging.h"
#include "tools/scan_checks.h"

namespace harbix::tools {

struct AddressScan::Scan {
  std::uint64_t number = 0;
  std::shared_ptr<const std::vector<std::uint32_t>> addresses;
  std::size_t count = 0, left = 0, alive = 0;
  int percent = -1;
  std::atomic<bool> stopped{false};
  // Bounds the probes of this scan that are running or queued, so that `stopped` keeps the
  // rest from starting.
  std::counting_semaphore<1 << 20> slots{0};
};

HostProbes HostProbes::system() {
  HostProbes p;
  p.ping = [](const std::string& a) { return platform::ping_once(a); };
  p.mac = [](const std::string& a) {
    try {
      return mac_for(a, platform::adapters(), [](const std::string& t) { return platform::neighbour_mac(t); });
    } catch (const std::exception& e) {
      app::logger()->error("获取MAC地址失败: {}", e.what());
      return std::string("N/A");
    }
  };
  p.name = [](const std::string& a) { return platform::host_name(a).value_or("N/A"); };
  p.tcp = [](const std::string& a) -> std::optional<std::uint16_t> {
    auto number = ip_number(a);
    if (!number) return std::nullopt;
    std::size_t next = 0, best = std::size(kFallbackPorts);
    // All ports at once, each within the one limit; the earliest of the list that connected wins.
    platform::connect_probes(
        [&]() -> std::optional<platform::ConnectTarget> {
          if (next == std::size(kFallbackPorts)) return std::nullopt;
          platform::ConnectTarget t{*number, kFallbackPorts[next], next};
          ++next;
          return t;
        },
        [&](const platform::ConnectTarget& t, bool connected) {
          if (connected) best = std::min<std::size_t>(best, t.tag);
        },
        std::size(kFallbackPorts), std::chrono::milliseconds(1000));
    if (best == std::size(kFallbackPorts)) return std::nullopt;
    return kFallbackPorts[best];
  };
  return p;
}

AddressScan::AddressScan(HostProbes probes, Sink sink, std::size_t probes_at_once)
    : probes_(std::move(probes)),
      sink_(std::move(sink)),
      at_once_(probes_at_once ? probes_at_once : 1),
      pings_(std::make_unique<app::WorkerPool>(at_once_)),
      names_(std::make_unique<app::WorkerPool>(8)) {}

AddressScan::~AddressScan() {
  stop();
  for (auto& l : launchers_) l.thread.join();
  pings_->stop();
  names_->stop();
}

std::uint64_t AddressScan::start(std::uint32_t first, std::uint32_t last) {
  std::vector<std::uint32_t> addresses;
  addresses.reserve(static_cast<std::size_t>(last - first) + 1);
  for (std::uint64_t a = first; a <= last; ++a) addresses.push_back(static_cast<std::uint32_t>(a));
  return start(std::move(addresses));
}

std::uint64_t AddressScan::start(std::vector<std::uint32_t> addresses) {
  auto scan = std::make_shared<Scan>();
  scan->number = ++number_;
  scan->count = scan->left = addresses.size();
  scan->addresses = std::make_shared<const std::vector<std::uint32_t>>(std::move(addresses));
  {
    std::lock_guard lock(mutex_);
    if (current_) current_->stopped = true;
    current_ = scan;
  }
  running_ = true;
  // The launcher: one thread per scan, ended once every probe has started (or the scan stopped).
  std::lock_guard lock(mutex_);
  std::erase_if(launchers_, [](Launcher& l) {
    if (!l.done->load()) return false;
    l.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  launchers_.push_back({std::thread([this, scan, done] {
                          launch(scan);
                          *done = true;
                        }),
                        done});
  return scan->number;
}

void AddressScan::stop() {
  std::lock_guard lock(mutex_);
  if (current_) current_->stopped = true;
  running_ = false;
}

void AddressScan::launch(std::shared_ptr<Scan> scan) {
  auto rows = HostEvent::of(HostEvent::rows, scan->number);
  rows.addresses = scan->addresses;
  rows.count = scan->count;
  sink_(rows);
  scan->slots.release(static_cast<std::ptrdiff_t>(at_once_));
  std::size_t started = 0;
  for (std::size_t row = 0; row < scan->count && !scan->stopped; ++row) {
    // Waits for a free slot, looking at `stopped` now and then so that a stop never waits for
    // a ping to end.
    while (!scan->stopped && !scan->slots.try_acquire_for(std::chrono::milliseconds(100))) {
    }
    if (scan->stopped) break;
    pings_->post([this, scan, row](std::stop_token) {
      probe(scan, row);
      scan->slots.release();
    });
    ++started;
  }
  {
    std::lock_guard lock(mutex_);
    if (current_ == scan) running_ = false;
  }
  auto launched = HostEvent::of(HostEvent::launched, scan->number);
  launched.count = started;
  sink_(launched);
}

void AddressScan::probe(const std::shared_ptr<Scan>& scan, std::size_t row) {
  std::string ip = ip_text((*scan->addresses)[row]);
  platform::PingReply reply;
  try {
    reply = probes_.ping(ip);
    // A host that blocks ICMP may still take a connection on one of the usual ports.
    if (!reply.alive && probes_.tcp && !scan->stopped)
      if (auto port = probes_.tcp(ip)) reply = {true, "TCP " + std::to_string(*port)};
  } catch (const std::exception& e) {
    app::logger()->error("ping {} failed: {}", ip, e.what());
  }
  std::lock_guard lock(mutex_);
  auto ev = HostEvent::of(HostEvent::reply, scan->number);
  ev.row = row;
  if (reply.alive) {
    ev.ping = reply.round_trip;
    ++scan->alive;
    ev.mac = probes_.mac(ip);
    names_->post([this, number = scan->number, row = ev.row, ip](std::stop_token) {
      auto name = HostEvent::of(HostEvent::name, number);
      name.row = row;
      name.text = probes_.name(ip);
      sink_(std::move(name));
    });
  } else {
    ev.ping = "非活动";
  }
  sink_(std::move(ev));
  --scan->left;
  int percent = static_cast<int>((scan->count - scan->left) * 100 / scan->count);
  if (percent != scan->percent) {
    scan->percent = percent;
    auto p = HostEvent::of(HostEvent::progress, scan->number);
    p.percent = percent;
    sink_(p);
  }
  // A stopped scan never reports its end: some of its probes never ran.
  if (scan->left == 0 && !scan->stopped) {
    auto done = HostEvent::of(HostEvent::finished, scan->number);
    done.count = scan->count;
    done.alive = scan->alive;
    sink_(done);
  }
}

}  // namespace harbix::tools
