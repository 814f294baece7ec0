// The log page's fetch and highlighting, for bench/vdi_log.sh: logs in as the page's session
// does, reads the log with the page's "tail -n N" command over an exec channel, and computes
// the style runs the log view gets. Prints "<bytes> <lines> <runs> <seconds of the whole run>".
//   vdi_log_bench HOST PORT USER FILE LINES   (password from HARBIX_BENCH_PASSWORD)
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>

#include "app/globals.h"
#include "ssh/ssh_client.h"
#include "vdi/vdi_log.h"

int main(int argc, char** argv) {
  if (argc != 6 || !std::getenv("HARBIX_BENCH_PASSWORD")) {
    std::cerr << "usage: HARBIX_BENCH_PASSWORD=... vdi_log_bench HOST PORT USER FILE LINES\n";
    return 2;
  }
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  try {
    harbix::app::globals.timeout = 10;
    harbix::ssh::sshClient conn(argv[1], std::stoi(argv[2]), argv[3], std::getenv("HARBIX_BENCH_PASSWORD"));
    conn.connect();
    harbix::vdi::LogRead read;
    read.path = argv[4];
    read.lines = std::stol(argv[5]);
    const std::string text = conn.recv(harbix::vdi::log_command(read));
    const auto runs = harbix::vdi::highlight_runs(text);
    conn.close();
    const double seconds = std::chrono::duration<double>(clock::now() - start).count();
    std::cout << text.size() << ' ' << std::count(text.begin(), text.end(), '\n') << ' ' << runs.size() << ' '
              << seconds << '\n';
  } catch (const std::exception& e) {
    std::cerr << "vdi_log_bench: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
