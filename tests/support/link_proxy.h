#pragma once
// A TCP relay on 127.0.0.1 in front of a real server, for tests of links that fail midway:
// after a given number of further bytes towards the server it either cuts the connection
// (both sockets closed, as a dropped link) or stops relaying in both directions while keeping
// the sockets open (a stalled link: the peers see nothing, not even an end). One connection.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace harbix::test {

class LinkProxy {
 public:
  enum class Fault { none, cut, stall };

  LinkProxy(const std::string& host, int port) : host_(host), port_(port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("the proxy cannot listen");
    listen_port_ = ntohs(a.sin_port);
    if (::pipe(wake_) != 0) throw std::runtime_error("pipe failed");
    thread_ = std::thread([this] { relay(); });
  }
  ~LinkProxy() {
    stop_ = true;
    char c = 0;
    (void)!::write(wake_[1], &c, 1);
    thread_.join();
    for (int fd : {listener_, wake_[0], wake_[1]}) ::close(fd);
  }
  LinkProxy(const LinkProxy&) = delete;
  LinkProxy& operator=(const LinkProxy&) = delete;

  int port() const { return listen_port_; }
  // After `bytes` more bytes from the client to the server, `fault` happens.
  void arm(Fault fault, std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    fault_ = fault;
    budget_ = bytes;
  }
  // A stalled link moves again.
  void release() {
    arm(Fault::none, 0);
    char c = 0;
    (void)!::write(wake_[1], &c, 1);
  }
  bool faulted() const { return faulted_; }

 private:
  void relay() {
    pollfd first[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    while (!stop_ && ::poll(first, 2, -1) >= 0) {
      if (first[1].revents & POLLIN) {
        char c;
        (void)!::read(wake_[0], &c, 1);
      }
      if (!(first[0].revents & POLLIN)) continue;
      int client = ::accept(listener_, nullptr, nullptr);
      int server = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<std::uint16_t>(port_));
      ::inet_pton(AF_INET, host_.c_str(), &a.sin_addr);
      if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) pump(client, server);
      ::close(client);
      ::close(server);
      break;
    }
  }

  void pump(int client, int server) {
    char buf[16384];
    while (!stop_) {
      Fault fault;
      {
        std::lock_guard lock(mutex_);
        fault = budget_ == 0 ? fault_ : Fault::none;
      }
      if (fault == Fault::cut) {
        faulted_ = true;
        return;
      }
      const bool stalled = fault == Fault::stall;
      if (stalled) faulted_ = true;
      pollfd fds[3] = {{client, static_cast<short>(stalled ? 0 : POLLIN), 0},
                       {server, static_cast<short>(stalled ? 0 : POLLIN), 0},
                       {wake_[0], POLLIN, 0}};
      if (::poll(fds, 3, 100) < 0) return;
      if (fds[2].revents & POLLIN) {
        char c;
        (void)!::read(wake_[0], &c, 1);
      }
      for (int side = 0; side < 2 && !stalled; ++side) {
        if (!(fds[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        std::size_t want = sizeof buf;
        if (side == 0) {
          std::lock_guard lock(mutex_);
          if (fault_ != Fault::none) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, budget_));
        }
        if (want == 0) continue;
        ssize_t n = ::read(side == 0 ? client : server, buf, want);
        if (n <= 0) return;
        if (side == 0) {
          std::lock_guard lock(mutex_);
          if (fault_ != Fault::none) budget_ -= static_cast<std::uint64_t>(n);
        }
        for (ssize_t sent = 0; sent < n;) {
          ssize_t m = ::write(side == 0 ? server : client, buf + sent, static_cast<std::size_t>(n - sent));
          if (m <= 0) return;
          sent += m;
        }
      }
    }
  }

  const std::string host_;
  const int port_;
  int listener_ = -1;
  int listen_port_ = 0;
  int wake_[2] = {-1, -1};
  std::mutex mutex_;
  Fault fault_ = Fault::none;
  std::uint64_t budget_ = 0;
  std::atomic<bool> faulted_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace harbix::test
