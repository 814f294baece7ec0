// One measured transfer with our SSH core, for bench/run: logs in, does one thing, logs out,
// and prints "<bytes> <seconds of the whole run>" plus the negotiated cipher on stderr.
//   ssh_bench get|put|cat|get-many|put-many HOST PORT USER REMOTE LOCAL [CHANNELS]
// Keystroke echo on a shell of the connection, alone or while the same connection downloads
// REMOTE or uploads LOCAL over SFTP; prints "<median us> <99th percentile us> <max us>":
//   ssh_bench echo|echo-get|echo-put HOST PORT USER REMOTE LOCAL [KEYS]
// The key comes from HARBIX_BENCH_KEY (a file), else the password from HARBIX_BENCH_PASSWORD.
#include <libssh/libssh.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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
  std::cerr << "usage: ssh_bench get|put|cat|get-many|put-many HOST PORT USER REMOTE LOCAL [CHANNELS]\n"
               "       ssh_bench echo|echo-get|echo-put HOST PORT USER REMOTE LOCAL [KEYS]\n";
  return 2;
}

// Round trips of one key through a raw-mode `cat` on a pty, each in microseconds; meanwhile
// `load` (if any) keeps the same connection busy until the keys are done.
int echo_bench(const std::shared_ptr<Transport>& t, const std::string& load, const std::string& remote,
               const std::string& local, int keys) {
  auto shell = t->open_session();
  shell->request_pty("xterm", 80, 24);
  shell->exec("stty raw -echo; echo ready; exec cat");
  std::string seen;
  while (seen.find("ready") == std::string::npos) seen += shell->read_some(4096);
  std::atomic<bool> done{false};
  std::thread loader;
  std::stop_source stop;
  if (!load.empty()) {
    loader = std::thread([&] {
      auto sftp = Sftp::open(t);
      TransferOptions opt;
      opt.stop = stop.get_token();
      while (!done) {
        try {
          if (load == "echo-get") sftp->get(remote, local, {}, opt);
          else sftp->put(local, remote, {}, opt);
        } catch (const Error&) {
          break;
        }
      }
      sftp->close();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the transfer is at full speed
  }
  std::vector<double> us;
  char c;
  for (int i = 0; i < keys; ++i) {
    auto k0 = std::chrono::steady_clock::now();
    shell->write(std::string_view("k", 1));
    if (shell->read(&c, 1) != 1) break;
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - k0).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  done = true;
  stop.request_stop();
  if (loader.joinable()) loader.join();
  if (us.empty()) return 1;
  std::sort(us.begin(), us.end());
  std::printf("%.0f %.0f %.0f\n", us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)], us.back());
  return 0;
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
    if (mode == "echo" || mode == "echo-get" || mode == "echo-put")
      return echo_bench(t, mode == "echo" ? "" : mode, remote, local, argc > 7 ? std::atoi(argv[7]) : 300);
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
