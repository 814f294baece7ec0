#include "tools/address_scan.h"

#include <semaphore>
#include <thread>

#include "app/logging.h"
#include "tools/scan_checks.h"

namespace harbix::tools {

struct AddressScan::Scan {
  std::uint64_t number = 0;
  std::uint32_t first = 0, last = 0;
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
  auto scan = std::make_shared<Scan>();
  scan->number = ++number_;
  scan->first = first;
  scan->last = last;
  scan->count = scan->left = static_cast<std::size_t>(last - first) + 1;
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
  rows.first = scan->first;
  rows.count = scan->count;
  sink_(rows);
  scan->slots.release(static_cast<std::ptrdiff_t>(at_once_));
  std::size_t started = 0;
  for (std::uint64_t a = scan->first; a <= scan->last && !scan->stopped; ++a) {
    // Waits for a free slot, looking at `stopped` now and then so that a stop never waits for
    // a ping to end.
    while (!scan->stopped && !scan->slots.try_acquire_for(std::chrono::milliseconds(100))) {
    }
    if (scan->stopped) break;
    pings_->post([this, scan, address = static_cast<std::uint32_t>(a)](std::stop_token) {
      probe(scan, address);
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

void AddressScan::probe(const std::shared_ptr<Scan>& scan, std::uint32_t address) {
  std::string ip = ip_text(address);
  platform::PingReply reply;
  try {
    reply = probes_.ping(ip);
  } catch (const std::exception& e) {
    app::logger()->error("ping {} failed: {}", ip, e.what());
  }
  std::lock_guard lock(mutex_);
  auto ev = HostEvent::of(HostEvent::reply, scan->number);
  ev.row = address - scan->first;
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
