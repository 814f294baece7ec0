#pragma once
// A stand-in host for tests that need a host to go down and come back: it listens on its
// own loopback address and port and relays every connection to a real SSH server. down()
// drops every connection and stops listening, as a host that was switched off; up() listens
// again. Any number of connections, one thread each.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace harbix::test {

class HostRelay {
 public:
  HostRelay(std::string address, int port, std::string server, int server_port)
      : address_(std::move(address)), port_(port), server_(std::move(server)), server_port_(server_port) {
    up();
  }
  ~HostRelay() { down(); }
  HostRelay(const HostRelay&) = delete;
  HostRelay& operator=(const HostRelay&) = delete;

  const std::string& address() const { return address_; }

  void up() {
    std::lock_guard lock(mutex_);
    if (accepting_.joinable()) return;
    // Close-on-exec throughout: a child the test process starts (a web engine's helper) must
    // not keep a "switched off" host's connections open.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = at(address_, port_);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
      ::close(fd);
      throw std::runtime_error("the relay cannot listen on " + address_ + ":" + std::to_string(port_));
    }
    listener_ = fd;
    stop_ = std::make_shared<std::atomic<bool>>(false);
    accepting_ = std::thread([this, fd, stop = stop_] { accept_loop(fd, stop); });
  }

  void down() {
    std::vector<std::thread> pumps;
    {
      std::lock_guard lock(mutex_);
      if (!accepting_.joinable()) return;
      stop_->store(true);
      ::shutdown(listener_, SHUT_RDWR);
    }
    accepting_.join();
    {
      std::lock_guard lock(mutex_);
      ::close(listener_);
      pumps.swap(pumps_);
    }
    for (auto& t : pumps) t.join();
  }

 private:
  static sockaddr_in at(const std::string& address, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    return a;
  }

  void accept_loop(int fd, std::shared_ptr<std::atomic<bool>> stop) {
    while (!*stop) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::lock_guard lock(mutex_);
      pumps_.emplace_back([this, client, stop] { pump(client, stop); });
    }
  }

  void pump(int client, const std::shared_ptr<std::atomic<bool>>& stop) {
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = at(server_, server_port_);
    if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      char buf[16384];
      while (!*stop) {
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (::poll(fds, 2, 100) < 0) break;
        bool ended = false;
        for (int side = 0; side < 2 && !ended; ++side) {
          if (!(fds[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
          const ssize_t n = ::read(side == 0 ? client : server, buf, sizeof buf);
          ended = n <= 0;
          for (ssize_t sent = 0; !ended && sent < n;) {
            const ssize_t m = ::write(side == 0 ? server : client, buf + sent, static_cast<std::size_t>(n - sent));
            ended = m <= 0;
            sent += m;
          }
        }
        if (ended) break;
      }
    }
    ::close(server);
    ::close(client);
  }

  const std::string address_;
  const int port_;
  const std::string server_;
  const int server_port_;
  std::mutex mutex_;
  int listener_ = -1;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread accepting_;
  std::vector<std::thread> pumps_;
};

// Stand-in hosts 127.0.0.<first> ... on one `port`, each relaying to server:server_port, added
// to `hosts`. Returns the port: `port`, or a later one (by 100s) when another run of the tests
// holds it.
inline int start_relays(std::vector<std::unique_ptr<HostRelay>>& hosts, int first, int count, int port,
                        const std::string& server, int server_port) {
  for (int attempt = 0;; ++attempt, port += 100) {
    try {
      std::vector<std::unique_ptr<HostRelay>> made;
      for (int i = 0; i < count; ++i)
        made.push_back(std::make_unique<HostRelay>("127.0.0." + std::to_string(first + i), port, server, server_port));
      for (auto& relay : made) hosts.push_back(std::move(relay));
      return port;
    } catch (const std::runtime_error&) {
      if (attempt == 20) throw;
    }
  }
}

}  // namespace harbix::test
