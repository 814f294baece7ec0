#pragma once
// A TCP relay on 127.0.0.1 in front of a real SSH server that lets at most a given number of
// bytes per second through in each direction, so that transfers through it stay "进行中"
// long enough to be paused, resumed and photographed; the cap can be lifted at any time to
// let them end. Any number of connections, two threads each (one per direction).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace harbix::test {

class ThrottledRelay {
 public:
  ThrottledRelay(std::string server, int server_port, std::uint64_t bytes_per_second)
      : server_(std::move(server)), server_port_(server_port), rate_(bytes_per_second) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("the throttled relay cannot listen");
    port_ = ntohs(a.sin_port);
    accepting_ = std::thread([this] { accept_loop(); });
  }
  ~ThrottledRelay() {
    stop_ = true;
    accepting_.join();
    {
      std::lock_guard lock(mutex_);
      for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : pumps_) t.join();
    for (int fd : sockets_) ::close(fd);
    ::close(listener_);
  }
  ThrottledRelay(const ThrottledRelay&) = delete;
  ThrottledRelay& operator=(const ThrottledRelay&) = delete;

  int port() const { return port_; }
  // 0: no cap from now on.
  void set_rate(std::uint64_t bytes_per_second) { rate_ = bytes_per_second; }

 private:
  using Clock = std::chrono::steady_clock;

  void accept_loop() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<std::uint16_t>(server_port_));
      ::inet_pton(AF_INET, server_.c_str(), &a.sin_addr);
      std::lock_guard lock(mutex_);
      sockets_.push_back(client);
      sockets_.push_back(server);
      if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::shutdown(client, SHUT_RDWR);
        continue;
      }
      pumps_.emplace_back([this, client, server] { pump(client, server); });
      pumps_.emplace_back([this, client, server] { pump(server, client); });
    }
  }

  // One direction: what was read goes on no sooner than the cap allows; an idle link saves
  // no credit, so a transfer after a quiet login is held to the cap from its first byte.
  void pump(int from, int to) {
    char buf[8192];
    Clock::time_point next = Clock::now();
    for (;;) {
      const ssize_t n = ::read(from, buf, sizeof buf);
      if (n <= 0) break;
      if (const std::uint64_t rate = rate_; rate > 0) {
        next = std::max(next, Clock::now()) + std::chrono::microseconds(static_cast<std::uint64_t>(n) * 1000000 / rate);
        std::this_thread::sleep_until(next);
      }
      bool ended = false;
      for (ssize_t done = 0; !ended && done < n;) {
        const ssize_t m = ::write(to, buf + done, static_cast<std::size_t>(n - done));
        ended = m <= 0;
        done += m;
      }
      if (ended) break;
    }
    ::shutdown(to, SHUT_WR);
  }

  const std::string server_;
  const int server_port_;
  std::atomic<std::uint64_t> rate_;
  std::atomic<bool> stop_{false};
  int listener_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<int> sockets_;
  std::thread accepting_;
  std::vector<std::thread> pumps_;
};

}  // namespace harbix::test
