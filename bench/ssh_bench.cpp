// One measured transfer with our SSH core, for bench/run: logs in, does one thing, logs out,
// and prints "<bytes> <seconds of the whole run>" plus the negotiated cipher on stderr.
//   ssh_bench get|put|cat|get-many|put-many HOST PORT USER REMOTE LOCAL [CHANNELS]
// The key comes from HARBIX_BENCH_KEY (a file), else the password from HARBIX_BENCH_PASSWORD.
#include <libssh/libssh.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "ssh/channel.h"
#include "ssh/error.h"
#include "ssh/sftp.h"
#include "ssh/transport.h"

using namespace harbix::ssh;
namespace fs = std::filesystem;

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int usage() {
  std::cerr << "usage: ssh_bench get|put|cat|get-many|put-many HOST PORT USER REMOTE LOCAL [CHANNELS]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) return usage();
  const std::string mode = argv[1], remote = argv[5], local = argv[6];
  auto t0 = std::chrono::steady_clock::now();
  try {
    LoginOptions o;
    o.host = argv[2];
    o.port = std::atoi(argv[3]);
    o.username = argv[4];
    if (const char* key = std::getenv("HARBIX_BENCH_KEY"))
      o.key = PrivateKey{slurp(key), ""};
    else if (const char* pw = std::getenv("HARBIX_BENCH_PASSWORD"))
      o.password = pw;
    if (const char* c = std::getenv("HARBIX_BENCH_CIPHERS")) o.ciphers = c;
    TransferOptions opt;
    if (argc > 7) opt.channels = std::atoi(argv[7]);
    auto t = Transport::login(o);
    std::cerr << "cipher " << t->cipher() << "\n";
    std::uint64_t bytes = 0;
    if (mode == "cat") {
      auto ch = t->open_session();
      ch->exec("cat '" + remote + "'");
      ch->send_eof();
      std::string sink;
      while (!ch->take(sink) || !ch->at_end()) {
        bytes += sink.size();
        sink.clear();
        ch->wait_readable(std::chrono::steady_clock::time_point::max());
      }
      bytes += sink.size();
    } else {
      auto sftp = Sftp::open(t);
      std::cerr << "sftp requests: read " << sftp->read_size() << ", write " << sftp->write_size() << "\n";
      if (mode == "get") {
        bytes = sftp->get(remote, local, {}, opt);
      } else if (mode == "put") {
        bytes = sftp->put(local, remote, {}, opt);
      } else if (mode == "get-many") {
        for (const auto& e : sftp->listdir_attr(remote))
          if (e.attrs.is_regular()) bytes += sftp->get(remote + "/" + e.filename, local + "/" + e.filename);
      } else if (mode == "put-many") {
        for (const auto& e : fs::directory_iterator(local))
          if (e.is_regular_file())
            bytes += sftp->put(e.path().string(), remote + "/" + e.path().filename().string());
      } else {
        return usage();
      }
      sftp->close();
    }
    t->close();
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%llu %.3f\n", static_cast<unsigned long long>(bytes), secs);
    return 0;
  } catch (const Error& e) {
    std::cerr << "ssh_bench: " << e.what() << "\n";
    return 1;
  }
}
