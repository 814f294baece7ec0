// Our FTP server for bench/ftp.sh: serves FOLDER anonymously with every permission on
// 127.0.0.1 at a free port, prints the port, and serves until it is stopped (by its PID).
#include <cstdio>
#include <exception>

#include "tools/ftp_server.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ftp_bench FOLDER\n");
    return 2;
  }
  try {
    using namespace harbix::tools;
    FtpOptions options;
    options.address = "127.0.0.1";
    options.port = 0;
    FtpServer server({FtpUser{"", "", true, argv[1], std::string(kAllFtpPerms)}}, options);
    std::printf("%u\n", static_cast<unsigned>(server.port()));
    std::fflush(stdout);
    server.serve();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ftp_bench: %s\n", e.what());
    return 1;
  }
}
