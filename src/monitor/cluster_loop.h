#pragma once
// The cluster monitor's engine: one thread with one poll() loop drives the SSH connection of
// every node (libssh in non-blocking mode, per-node deadlines), so the thread count does not
// grow with the nodes. Each node logs in with its password, finds its two data disks, then
// samples them at the refresh interval and reports what the window must show. Reports are
// made on the loop thread; the owner hands them on to its window.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "monitor/cluster_sample.h"

namespace harbix::ssh {
class KnownHostsPolicy;
}

namespace harbix::monitor {

struct NodeLogin {
  std::string host;
  int port = 22;
  std::string username;
  std::string password;
};

enum class NodeStatus {
  disconnected,  // "未连接": the node could not be reached or refused the login
  error,         // "错误": logged in, but the node cannot be sampled
};

// One change of a node's row. A status zeroes the gauges; values are shares 0..100.
struct NodeReport {
  std::size_t index = 0;
  std::optional<NodeStatus> status;
  std::optional<double> cpu, mem, ssd, sata;
};

struct ClusterLoopOptions {
  // Connection, key exchange and login of one node.
  std::chrono::milliseconds login_timeout{std::chrono::seconds(10)};
  // One remote command (the discovery or one sample); a sample past it is skipped.
  std::chrono::milliseconds command_timeout{std::chrono::seconds(30)};
  int interval_seconds = 2;
  // The data disks of every node when known beforehand; each node then skips the discovery.
  std::optional<DataDisks> disks;
  // Where host keys are checked; null: the program's known_hosts check (ssh::program_host_keys),
  // or, without one, keys remembered for the loop's life. The loop never waits for a
  // question: a key that would be asked about is refused, and a refused key is the node's error.
  std::shared_ptr<ssh::KnownHostsPolicy> host_keys;
};

class ClusterLoop {
 public:
  // Called on the loop thread; must not block.
  using Report = std::function<void(const NodeReport&)>;

  // Starts the loop thread; each node's task starts at once. Throws std::runtime_error when
  // the loop cannot be set up.
  ClusterLoop(std::vector<NodeLogin> nodes, Report report, ClusterLoopOptions options = {});
  // Stops the loop, waiting for it no more than stop() does by default.
  ~ClusterLoop();
  ClusterLoop(const ClusterLoop&) = delete;
  ClusterLoop& operator=(const ClusterLoop&) = delete;

  // Any thread: seconds between a node's samples, taken by each node at its next wait.
  void set_interval(int seconds);
  int interval() const;

  // Any thread: asks the loop to end (its connections end with it) and waits for its thread
  // at most `limit`. True when the thread ended within it; otherwise it ends by itself later
  // and reports nothing more.
  bool stop(std::chrono::milliseconds limit = std::chrono::milliseconds(1000));

  // Samples that completed (all five lines read), over all nodes; for measurements.
  std::uint64_t samples() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace harbix::monitor
