#pragma once
// The address scan: one ping per address of a range, a bounded number at once, then the MAC
// of each live host (one look-up at a time) and its name. Results go to `sink` on the worker
// threads as events; the window hands them on to its own thread. A scan's events carry its
// number, so a window that started a newer scan can drop those of an older one.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/worker_pool.h"
#include "platform/net_probe.h"

namespace harbix::tools {

// The ports a host that does not answer ping is tried on, in this order.
inline constexpr std::uint16_t kFallbackPorts[] = {22, 80, 443, 3389};

// The system's probes, replaceable for tests.
struct HostProbes {
  std::function<platform::PingReply(const std::string&)> ping;
  // Hosts that block ICMP: the first of kFallbackPorts that takes a TCP connection, if any
  // (empty function: no fallback).
  std::function<std::optional<std::uint16_t>(const std::string&)> tcp;
  std::function<std::string(const std::string&)> mac;   // "N/A" when unknown
  std::function<std::string(const std::string&)> name;  // "N/A" when unknown
  static HostProbes system();
};

struct HostEvent {
  enum Kind { rows, reply, name, progress, launched, finished } kind = progress;
  static HostEvent of(Kind k, std::uint64_t scan) {
    HostEvent e;
    e.kind = k;
    e.scan = scan;
    return e;
  }
  std::uint64_t scan = 0;
  // rows: the addresses of the scan in row order (`count` of them)
  std::shared_ptr<const std::vector<std::uint32_t>> addresses;
  std::size_t row = 0;               // reply, name: row index (the address's place in the scan)
  std::string ping, mac, text;       // reply: ping text ("非活动" when silent, "TCP 22" when only a
                                     // port answered) and MAC; name: the name
  int percent = 0;                   // progress
  std::size_t count = 0, alive = 0;  // rows, finished; launched: the probes started (the first
                                     // `count` addresses: a stopped scan probes no more)
};

class AddressScan {
 public:
  using Sink = std::function<void(HostEvent)>;
  // `probes_at_once` pings run at a time; host names are looked up on a pool of their own.
  AddressScan(HostProbes probes, Sink sink, std::size_t probes_at_once = 64);
  ~AddressScan();  // drops what has not started and waits for the running probes
  AddressScan(const AddressScan&) = delete;
  AddressScan& operator=(const AddressScan&) = delete;

  // Starts a scan of first..last, or of a list of addresses, on a launcher thread; returns its
  // number. Any thread.
  std::uint64_t start(std::uint32_t first, std::uint32_t last);
  std::uint64_t start(std::vector<std::uint32_t> addresses);
  // No further probe of the current scan starts; running ones finish and report, but the scan
  // never reports `finished`. Any thread.
  void stop();
  bool running() const { return running_.load(); }

 private:
  struct Scan;
  void launch(std::shared_ptr<Scan> scan);
  void probe(const std::shared_ptr<Scan>& scan, std::size_t row);

  HostProbes probes_;
  Sink sink_;
  std::size_t at_once_;
  std::atomic<bool> running_{false};
  std::atomic<std::uint64_t> number_{0};
  std::mutex mutex_;  // the result step of one address, MAC look-up included
  std::shared_ptr<Scan> current_;
  struct Launcher {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Launcher> launchers_;  // joined once done, and all of them at the end
  std::unique_ptr<app::WorkerPool> pings_, names_;
};

}  // namespace harbix::tools
