#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/net_probe.h"
#include "platform/process.h"

extern char** environ;

namespace harbix::platform {

PingReply ping_once(const std::string& address) {
  // One request, one second's wait for it, numeric output (no reverse look-up of its own).
  auto r = run_program({"ping", "-n", "-c", "1", "-W", "1", address}, std::chrono::seconds(5));
  return parse_linux_ping(r.output);
}

std::optional<std::string> neighbour_mac(const std::string& address) {
  std::ifstream in("/proc/net/arp");
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return parse_proc_net_arp(text.str(), address);
}

std::optional<std::string> host_name(const std::string& address) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) return std::nullopt;
  char name[NI_MAXHOST];
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&sa), sizeof sa, name, sizeof name, nullptr, 0, NI_NAMEREQD) != 0)
    return std::nullopt;
  return std::string(name);
}

std::vector<Adapter> adapters() {
  std::vector<Adapter> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  std::vector<std::pair<std::string, std::string>> macs;
  for (auto* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr) continue;
    if (a->ifa_addr->sa_family == AF_INET) {
      std::string name = a->ifa_name;
      bool seen = false;
      for (auto& x : out) seen = seen || x.name == name;
      if (seen) continue;  // its first address only
      char text[INET_ADDRSTRLEN];
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
      out.push_back({name, text, ""});
    } else if (a->ifa_addr->sa_family == AF_PACKET) {
      auto* ll = reinterpret_cast<sockaddr_ll*>(a->ifa_addr);
      if (ll->sll_halen != 6) continue;
      bool zero = true;
      char text[18];
      for (int i = 0; i < 6; ++i) zero = zero && ll->sll_addr[i] == 0;
      if (zero) continue;
      std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", ll->sll_addr[0], ll->sll_addr[1],
                    ll->sll_addr[2], ll->sll_addr[3], ll->sll_addr[4], ll->sll_addr[5]);
      macs.emplace_back(a->ifa_name, text);
    }
  }
  ::freeifaddrs(list);
  for (auto& x : out)
    for (auto& [name, mac] : macs)
      if (name == x.name) x.mac = mac;
  return out;
}

std::optional<std::string> open_continuous_ping(const std::string& address) {
  int last = ENOENT;
  for (const char* terminal : {"x-terminal-emulator", "xterm"}) {
    std::vector<std::string> argv = {terminal, "-e", "ping", address};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, terminal, nullptr, nullptr, args.data(), environ);
    if (rc == 0) {
      // The window lives on its own; a small thread collects its exit status.
      std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
      }).detach();
      return std::nullopt;
    }
    last = rc;
  }
  return std::string(std::strerror(last));
}

void connect_probes(const std::function<std::optional<ConnectTarget>()>& next,
                    const std::function<void(const ConnectTarget&, bool connected)>& done, std::size_t window,
                    std::chrono::milliseconds limit) {
  using clock = std::chrono::steady_clock;
  struct Probe {
    int fd;
    ConnectTarget target;
    clock::time_point deadline;
  };
  if (window == 0) window = 1;
  std::vector<Probe> probes;
  std::vector<pollfd> fds;
  bool more = true;
  auto finish = [&](std::size_t i, bool connected) {
    // On loopback a connect can meet itself (source port = target port, simultaneous open):
    // that is no listener.
    if (connected) {
      sockaddr_in self{}, peer{};
      socklen_t a = sizeof self, b = sizeof peer;
      if (::getsockname(probes[i].fd, reinterpret_cast<sockaddr*>(&self), &a) == 0 &&
          ::getpeername(probes[i].fd, reinterpret_cast<sockaddr*>(&peer), &b) == 0 && self.sin_port == peer.sin_port &&
          self.sin_addr.s_addr == peer.sin_addr.s_addr)
        connected = false;
    }
    ::close(probes[i].fd);
    auto target = probes[i].target;
    probes[i] = probes.back();
    probes.pop_back();
    done(target, connected);
  };
  while (true) {
    // Fill the window; connects that end at once (refused on loopback) are counted here.
    while (more && probes.size() < window) {
      auto target = next();
      if (!target) {
        more = false;
        break;
      }
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd < 0) {
        done(*target, false);
        continue;
      }
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(target->port);
      sa.sin_addr.s_addr = htonl(target->address);
      int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
      if (rc == 0 || errno != EINPROGRESS) {
        ::close(fd);
        done(*target, rc == 0);
        continue;
      }
      probes.push_back({fd, *target, clock::now() + limit});
    }
    if (probes.empty()) {
      if (!more) return;
      continue;
    }
    fds.resize(probes.size());
    auto now = clock::now();
    auto first = probes[0].deadline;
    for (std::size_t i = 0; i < probes.size(); ++i) {
      fds[i] = {probes[i].fd, POLLOUT, 0};
      first = std::min(first, probes[i].deadline);
    }
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(first - now).count();
    int n = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(wait + 1, 0)));
    if (n < 0 && errno != EINTR) return;
    now = clock::now();
    // Backwards, so that finish() moving the last probe into a slot never skips one.
    for (std::size_t i = fds.size(); i-- > 0;) {
      if (fds[i].revents) {
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(probes[i].fd, SOL_SOCKET, SO_ERROR, &err, &len);
        finish(i, err == 0);
      } else if (now >= probes[i].deadline) {
        finish(i, false);
      }
    }
  }
}

std::optional<std::string> send_broadcasts(const std::vector<std::uint8_t>& payload,
                                           const std::vector<std::pair<std::uint32_t, std::uint16_t>>& to) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string(std::strerror(errno));
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  for (auto [address, port] : to) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(address);
    ::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  }
  ::close(fd);
  return std::nullopt;
}

}  // namespace harbix::platform
