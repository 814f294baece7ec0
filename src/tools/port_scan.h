#pragma once
// The port scan: TCP connects to one host's ports, or to one port of a range of hosts, at most
// `probes_at_once` in flight on one launcher thread (so 65535 ports never mean 65535 threads),
// each with its own 1-second limit. Events go to `sink` on the launcher thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/scan_checks.h"

namespace harbix::tools {

struct PortEvent {
  enum Kind { open, progress, finished } kind = progress;
  static PortEvent of(Kind k, std::uint64_t scan) {
    PortEvent e;
    e.kind = k;
    e.scan = scan;
    return e;
  }
  std::uint64_t scan = 0;
  std::string ip;                    // open
  int port = 0;                      // open
  int percent = 0;                   // progress
  std::size_t total = 0, count = 0;  // finished
};

class PortScan {
 public:
  using Sink = std::function<void(PortEvent)>;
  explicit PortScan(Sink sink, std::size_t probes_at_once = 512,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(1000));
  ~PortScan();  // stops and waits for the launcher
  PortScan(const PortScan&) = delete;
  PortScan& operator=(const PortScan&) = delete;

  // Starts the checked plan on a launcher thread; returns the scan's number. Any thread.
  std::uint64_t start(const PortScanPlan& plan);
  // Probes not yet started never start (and are not counted); those in flight end within
  // their limit and may still report an open port. No `finished` follows. Any thread.
  void stop();
  bool running() const { return running_.load(); }

 private:
  void run(const PortScanPlan& plan, std::uint64_t number, const std::shared_ptr<std::atomic<bool>>& stopped);

  Sink sink_;
  std::size_t at_once_;
  std::chrono::milliseconds limit_;
  std::atomic<bool> running_{false};
  std::atomic<std::uint64_t> number_{0};
  std::mutex mutex_;
  std::shared_ptr<std::atomic<bool>> stopped_;
  std::vector<std::thread> launchers_;
};

}  // namespace harbix::tools
