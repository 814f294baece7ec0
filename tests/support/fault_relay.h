#pragma once
// The fault relay: a TCP relay on a loopback address in front of a real server, whose link can
// be made to fail on command, for every test (and, through bench/fault_relay, every benchmark)
// that needs a link that freezes, crawls or breaks:
//   pass()          relays both ways (the start state)
//   freeze()        stops relaying both ways with every socket kept open: the peers see nothing,
//                   not even an end (a cable pulled somewhere on the way, a VPN that hangs); new
//                   connections are accepted and get nothing either
//   slow(rate)      relays at most `rate` bytes a second in each direction
//   reset()         ends every connection with a TCP reset (as a router that dropped the link);
//                   later connections are relayed again
// Any number of connections, all served by one thread. Bytes relayed are counted.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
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

class FaultRelay {
 public:
  // Listens on `address`:`port` (port 0: any free one) and relays to `server`:`server_port`. Not
  // on 127.0.0.1 by default: the port scanner's test counts that address's listeners.
  FaultRelay(const std::string& server, int server_port, const std::string& address = "127.0.0.3", int port = 0)
      : server_(server), server_port_(server_port), address_(address) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = inet(address, port);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 128) != 0) {
      ::close(listener_);
      throw std::runtime_error("fault relay: cannot listen on " + address + ":" + std::to_string(port));
    }
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("fault relay: pipe");
    thread_ = std::thread([this] { run(); });
  }
  ~FaultRelay() {
    stop_ = true;
    poke();
    thread_.join();
    for (auto& p : pairs_) {
      ::close(p.a);
      ::close(p.b);
    }
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  FaultRelay(const FaultRelay&) = delete;
  FaultRelay& operator=(const FaultRelay&) = delete;

  const std::string& address() const { return address_; }
  int port() const { return port_; }

  void pass() { set_mode(Mode::pass, 0); }
  void freeze() { set_mode(Mode::freeze, 0); }
  void slow(std::uint64_t bytes_per_second) { set_mode(Mode::slow, bytes_per_second); }
  void reset() {
    reset_wanted_ = true;
    poke();
    // Done once the relay thread has dropped them all.
    while (reset_wanted_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  std::uint64_t to_server() const { return to_server_; }
  std::uint64_t to_client() const { return to_client_; }
  int connections() const { return connections_; }
  int accepted() const { return accepted_; }

 private:
  enum class Mode { pass, freeze, slow };
  struct Pair {
    int a = -1;  // the client's side
    int b = -1;  // the server's side
  };

  static sockaddr_in inet(const std::string& address, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1)
      throw std::runtime_error("fault relay: not an IPv4 address: " + address);
    return a;
  }

  void set_mode(Mode m, std::uint64_t rate) {
    rate_ = rate;
    mode_ = m;
    poke();
  }
  void poke() {
    char c = 1;
    [[maybe_unused]] auto n = ::write(wake_[1], &c, 1);
  }

  static void abort_socket(int fd) {
    linger l{1, 0};  // close with a reset, not an orderly end
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
  }

  void accept_one() {
    int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0) return;
    ++accepted_;
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = inet(server_, server_port_);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(s);
      abort_socket(c);
      return;
    }
    ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK);
    int on = 1;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    pairs_.push_back({c, s});
    connections_ = static_cast<int>(pairs_.size());
  }

  // Moves what `from` has (at most `budget`) to `to`; false when the connection ended.
  bool relay(int from, int to, std::uint64_t budget, std::atomic<std::uint64_t>& count) {
    char buf[65536];
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(budget, sizeof buf));
    if (want == 0) return true;
    ssize_t n = ::recv(from, buf, want, 0);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::send(to, buf + off, static_cast<std::size_t>(n - off), MSG_NOSIGNAL);
      if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd p{to, POLLOUT, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      if (w <= 0) return false;
      off += w;
    }
    count += static_cast<std::uint64_t>(n);
    return true;
  }

  void run() {
    using Clock = std::chrono::steady_clock;
    auto tick = Clock::now();
    std::uint64_t bucket = 0;
    while (!stop_) {
      if (reset_wanted_) {
        for (auto& p : pairs_) {
          abort_socket(p.a);
          abort_socket(p.b);
        }
        pairs_.clear();
        connections_ = 0;
        reset_wanted_ = false;
      }
      const Mode mode = mode_;
      std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
      if (mode != Mode::freeze)
        for (auto& p : pairs_) {
          fds.push_back({p.a, POLLIN, 0});
          fds.push_back({p.b, POLLIN, 0});
        }
      int timeout = mode == Mode::slow ? 10 : 500;
      if (::poll(fds.data(), fds.size(), timeout) < 0) continue;
      if (fds[0].revents & POLLIN) {
        char drain[64];
        while (::read(wake_[0], drain, sizeof drain) > 0) {
        }
      }
      if (fds[1].revents & POLLIN) accept_one();
      if (mode == Mode::freeze || mode != mode_) continue;
      std::uint64_t budget = UINT64_MAX;
      if (mode == Mode::slow) {
        const auto now = Clock::now();
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now - tick).count();
        tick = now;
        bucket = std::min<std::uint64_t>(bucket + rate_ * static_cast<std::uint64_t>(us) / 1000000, rate_ / 10 + 1);
        budget = bucket;
      }
      std::vector<Pair> kept;
      // Only the pairs that were polled: one accepted just now has no entry in `fds` yet.
      const std::size_t polled = (fds.size() - 2) / 2;
      for (std::size_t i = 0; i < pairs_.size(); ++i) {
        const Pair p = pairs_[i];
        if (i >= polled) {
          kept.push_back(p);
          continue;
        }
        const short ra = fds[2 + 2 * i].revents, rb = fds[3 + 2 * i].revents;
        bool ok = true;
        if (ok && (ra & (POLLIN | POLLHUP | POLLERR))) {
          const std::uint64_t before = to_server_;
          ok = relay(p.a, p.b, budget, to_server_);
          if (mode == Mode::slow) budget -= std::min(budget, to_server_ - before);
        }
        if (ok && (rb & (POLLIN | POLLHUP | POLLERR))) {
          const std::uint64_t before = to_client_;
          ok = relay(p.b, p.a, budget, to_client_);
          if (mode == Mode::slow) budget -= std::min(budget, to_client_ - before);
        }
        if (ok) {
          kept.push_back(p);
        } else {
          ::close(p.a);
          ::close(p.b);
        }
      }
      if (mode == Mode::slow) bucket = budget;
      pairs_ = std::move(kept);
      connections_ = static_cast<int>(pairs_.size());
    }
  }

  const std::string server_;
  const int server_port_;
  const std::string address_;
  int port_ = 0;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<Mode> mode_{Mode::pass};
  std::atomic<std::uint64_t> rate_{0};
  std::atomic<bool> reset_wanted_{false};
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> to_server_{0};
  std::atomic<std::uint64_t> to_client_{0};
  std::atomic<int> connections_{0};
  std::atomic<int> accepted_{0};
  std::vector<Pair> pairs_;  // the relay thread's
  std::thread thread_;
};

}  // namespace harbix::test
