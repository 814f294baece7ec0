#include "workspace/sample_tracker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "app/utils.h"

namespace harbix::workspace {
namespace {

std::string one_decimal_percent(double percent) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f%%", percent);
  return buf;
}

int bar_value(double percent) { return static_cast<int>(std::clamp(percent, 0.0, 100.0)); }

std::string kib_text(std::uint64_t kib) { return app::bytes2human(static_cast<std::int64_t>(kib), "K"); }

// b - a, or nothing when the counter went backwards.
std::optional<double> rise(std::uint64_t a, std::uint64_t b) {
  if (b < a) return std::nullopt;
  return static_cast<double>(b - a);
}

}  // namespace

// Below 1 MiB/s the rate keeps its fraction (0.2K/s), as the byte formatter writes a real.
std::string rate_text(double kib_per_second) {
  return app::bytes2human(kib_per_second > 0 ? kib_per_second : 0.0, "K") + "/s";
}

SampleTracker::SampleTracker(const Sample& first) : stamp_ms_(first.stamp_ms), cpu_(first.cpu) {
  for (const auto& [name, counters] : first.disks) {
    if (!monitored_disk(name) || disk_counters_.contains(name)) continue;
    disk_counters_.emplace(name, counters);
    disks_.push_back(name);
  }
  for (const auto& [name, counters] : first.interfaces) {
    net_counters_[name] = counters;
    if (offered_interface(name)) interfaces_.push_back(name);
  }
}

Readings SampleTracker::levels(const Sample& sample) {
  Readings r;
  if (sample.memory) {
    const Memory& m = *sample.memory;
    const std::uint64_t used = m.total - m.available;
    const double percent = 100.0 * static_cast<double>(used) / static_cast<double>(m.total);
    r.memory = GaugeReading{bar_value(percent), one_decimal_percent(percent), kib_text(used) + "/" + kib_text(m.total)};
  }
  if (sample.swap) {
    const Swap& s = *sample.swap;
    if (s.total == 0) {
      r.swap = GaugeReading{0, "no swap", ""};
    } else {
      const int percent = static_cast<int>(100.0 * static_cast<double>(s.used) / static_cast<double>(s.total));
      r.swap =
          GaugeReading{bar_value(percent), std::to_string(percent) + "%", kib_text(s.used) + "/" + kib_text(s.total)};
    }
  }
  r.uptime = sample.uptime;
  return r;
}

Readings SampleTracker::update(const Sample& next) {
  Readings r = levels(next);
  const std::int64_t span_ms = next.stamp_ms - stamp_ms_;
  // The same instant again: nothing to divide by; the next sample measures the whole span.
  if (span_ms == 0) return r;
  const bool clock_back = span_ms < 0;
  elapsed_ = clock_back ? 0 : static_cast<double>(span_ms) / 1000.0;
  stamp_ms_ = next.stamp_ms;

  if (next.cpu) {
    if (cpu_ && !clock_back) {
      auto busy = rise(cpu_->busy, next.cpu->busy), idle = rise(cpu_->idle, next.cpu->idle);
      if (busy && idle && *busy + *idle > 0) {
        const double percent = 100.0 * *busy / (*busy + *idle);
        r.cpu = GaugeReading{bar_value(percent), one_decimal_percent(percent), ""};
        cpu_ = next.cpu;
      } else if (!busy || !idle) {
        cpu_ = next.cpu;
      }
    } else {
      cpu_ = next.cpu;
    }
  }

  for (const auto& [name, now] : next.disks) {
    auto it = disk_counters_.find(name);
    if (it == disk_counters_.end()) continue;  // not there when the window opened
    const DiskCounters before = std::exchange(it->second, now);
    if (clock_back) continue;
    auto sectors_read = rise(before.sectors_read, now.sectors_read);
    auto sectors_written = rise(before.sectors_written, now.sectors_written);
    auto reads = rise(before.reads, now.reads), writes = rise(before.writes, now.writes);
    auto io_ms = rise(before.io_ms, now.io_ms);
    if (!sectors_read || !sectors_written || !reads || !writes || !io_ms) continue;
    DiskReading d;
    d.read = rate_text(*sectors_read / elapsed_ / 2);
    d.write = rate_text(*sectors_written / elapsed_ / 2);
    char iops[32];
    std::snprintf(iops, sizeof iops, "%.0f", (*reads + *writes) / elapsed_);
    d.iops = iops;
    const double busy = *io_ms * 100 / (elapsed_ * 1000);
    d.busy = GaugeReading{bar_value(busy), one_decimal_percent(busy), ""};
    r.disks.emplace(name, std::move(d));
  }

  for (const auto& [name, now] : next.interfaces) {
    auto it = net_counters_.find(name);
    if (it == net_counters_.end()) {
      net_counters_.emplace(name, now);
      continue;
    }
    const NetCounters before = std::exchange(it->second, now);
    if (clock_back) continue;
    auto received = rise(before.received, now.received), transmitted = rise(before.transmitted, now.transmitted);
    if (!received || !transmitted) continue;
    r.interfaces.emplace(name,
                         NetReading{rate_text(*received / 1024 / elapsed_), rate_text(*transmitted / 1024 / elapsed_)});
  }
  return r;
}

}  // namespace harbix::workspace
