#pragma once
// The system monitor's readings: levels (memory, swap, uptime) from one sample, and rates
// (CPU, disks, network) from the difference between a sample and the one before it, divided
// by the time between them on the server's own clock, so that neither the link's delay nor
// a change of minute or hour on either side bends them. Used by the sampling thread only.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "workspace/system_probe.h"

namespace harbix::workspace {

struct GaugeReading {
  int value = 0;        // the bar: whole percent, 0..100
  std::string text;     // "7.3%", "no swap"
  std::string tooltip;  // "3.2G/15.5G", or "" for none
};
struct DiskReading {
  GaugeReading busy;
  std::string read, write, iops;  // "512K/s", "1.5M/s", "12"
};
struct NetReading {
  std::string upload, download;  // received and transmitted per second
};

// What changes on the window; a value left unset keeps what the window shows.
struct Readings {
  std::optional<GaugeReading> cpu, memory, swap;
  std::optional<Uptime> uptime;
  std::map<std::string, DiskReading> disks;
  std::map<std::string, NetReading> interfaces;
};

// A rate in KiB per second as the window shows it: "512K/s", "1.0M/s".
std::string rate_text(double kib_per_second);

class SampleTracker {
 public:
  // `first` is the baseline; its monitored disks are the ones the window shows from now on.
  explicit SampleTracker(const Sample& first);

  // The levels of one sample alone (the rates need two).
  static Readings levels(const Sample& sample);
  // Levels and rates since the previous sample, which `next` then replaces. Two samples with
  // the same time stamp, or no CPU ticks between them, leave the affected values unset; a
  // counter that went backwards (the device or the server was reset) starts anew.
  Readings update(const Sample& next);

  const std::vector<std::string>& disks() const { return disks_; }
  // The interfaces the window offers, in the server's order.
  std::vector<std::string> interfaces() const { return interfaces_; }
  // Seconds between the last two samples (0 before the second).
  double elapsed() const { return elapsed_; }

 private:
  std::int64_t stamp_ms_;
  double elapsed_ = 0;
  std::optional<CpuTicks> cpu_;
  std::map<std::string, DiskCounters> disk_counters_;
  std::map<std::string, NetCounters> net_counters_;
  std::vector<std::string> disks_;
  std::vector<std::string> interfaces_;
};

}  // namespace harbix::workspace
