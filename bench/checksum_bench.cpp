// The checksum tool's engine on one file, timed: prints the wall time in seconds and both
// digests, so bench/checksum.sh can compare them with md5sum and sha1sum.
#include <chrono>
#include <cstdio>

#include "tools/checksum.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: checksum_bench <file>\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const auto digests = harbix::tools::file_digests(argv[1]);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%.3f %s %s\n", took.count(), digests.md5.c_str(), digests.sha1.c_str());
  return 0;
}
