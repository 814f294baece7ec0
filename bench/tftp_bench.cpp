// Our TFTP server for bench/tftp.sh: serves FOLDER on 127.0.0.1 at a free port, prints the
// port, and serves until it is stopped (by its PID).
#include <csignal>
#include <cstdio>
#include <exception>

#include <unistd.h>

#include "tools/tftpd.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tftp_bench FOLDER\n");
    return 2;
  }
  try {
    harbix::tools::Tftpd server;
    server.start("127.0.0.1", 0, argv[1]);
    std::printf("%u\n", static_cast<unsigned>(server.port()));
    std::fflush(stdout);
    for (;;) ::pause();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tftp_bench: %s\n", e.what());
    return 1;
  }
}
