// The cluster monitor's loop over COUNT hosts of the lab's fleet (bench/cluster.sh): logs in
// to all of them, lets every node take its first sample, then measures the process's CPU time
// (user + system) over CYCLES further sampling cycles of all nodes at a 1-second interval.
//   cluster_bench HOSTS_FILE USER DISK [COUNT [CYCLES]]    (password in CLUSTER_BENCH_PWD)
//   cluster_bench --command DISK                           (prints the sampling command)
// Last line: the CPU milliseconds per cycle of all nodes.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "monitor/cluster_loop.h"

namespace {

double cpu_ms() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace harbix::monitor;
  using namespace std::chrono_literals;
  if (argc == 3 && std::string(argv[1]) == "--command") {
    std::printf("%s\n", sampling_command({argv[2], argv[2]}).c_str());
    return 0;
  }
  if (argc < 4 || !std::getenv("CLUSTER_BENCH_PWD")) {
    std::fprintf(stderr, "usage: CLUSTER_BENCH_PWD=... cluster_bench HOSTS_FILE USER DISK [COUNT [CYCLES]]\n");
    return 2;
  }
  const std::size_t count = argc > 4 ? std::stoul(argv[4]) : 50;
  const std::uint64_t cycles = argc > 5 ? std::stoul(argv[5]) : 5;
  std::vector<NodeLogin> nodes;
  std::ifstream hosts(argv[1]);
  for (std::string host; nodes.size() < count && std::getline(hosts, host);)
    nodes.push_back({host, 22, argv[2], std::getenv("CLUSTER_BENCH_PWD")});
  if (nodes.size() != count) {
    std::fprintf(stderr, "cluster_bench: %zu hosts in %s, %zu wanted\n", nodes.size(), argv[1], count);
    return 1;
  }
  ClusterLoopOptions options;
  options.interval_seconds = 1;
  options.disks = DataDisks{argv[3], argv[3]};
  std::atomic<int> failed{0};
  ClusterLoop loop(
      nodes, [&](const NodeReport& r) { failed += r.status.has_value(); }, options);

  auto wait_for = [&](std::uint64_t samples, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (loop.samples() < samples && failed == 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(20ms);  // rarely: this thread's CPU counts too
    return loop.samples() >= samples && failed == 0;
  };
  const auto start = std::chrono::steady_clock::now();
  if (!wait_for(count, 60s)) {
    std::fprintf(stderr, "cluster_bench: %llu first samples of %zu, %d nodes failed\n",
                 static_cast<unsigned long long>(loop.samples()), count, failed.load());
    return 1;
  }
  const double login_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double login_cpu = cpu_ms();
  const std::uint64_t base = loop.samples();
  const auto t0 = std::chrono::steady_clock::now();
  if (!wait_for(base + count * cycles, std::chrono::seconds(30 + 5 * cycles))) {
    std::fprintf(stderr, "cluster_bench: the sampling stalled\n");
    return 1;
  }
  const double cpu = cpu_ms() - login_cpu;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  loop.stop();
  std::fprintf(stderr,
               "ours: %zu nodes, logins and first samples %.2f s (%.0f ms CPU), %llu cycles in %.2f s, %.1f ms CPU\n",
               count, login_s, login_cpu, static_cast<unsigned long long>(cycles), wall, cpu);
  std::printf("%.2f\n", cpu / static_cast<double>(cycles));
  return 0;
}
