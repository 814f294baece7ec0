#define FD_SETSIZE 512
// Winsock before windows.h, and the helper API after both (an order that sorting would break).
#include <winsock2.h>

#include <ws2tcpip.h>

#include <iphlpapi.h>

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "platform/net_probe.h"
#include "platform/process.h"
#include "platform/wide_win.h"

namespace harbix::platform {
namespace {

// Console programs write in the OEM code page (936 on a Chinese system).
std::string oem_to_utf8(const std::string& bytes) {
  if (bytes.empty()) return {};
  int n = MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), w.data(), n);
  return from_wide(w);
}

struct Winsock {
  Winsock() {
    WSADATA data;
    ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~Winsock() {
    if (ok) WSACleanup();
  }
  bool ok = false;
};

std::string last_error_text(int code) {
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = text ? from_wide(text) : "error " + std::to_string(code);
  if (text) LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace

PingReply ping_once(const std::string& address) {
  auto r = run_program({"ping", address, "-n", "1"}, std::chrono::seconds(10));
  return parse_windows_ping(oem_to_utf8(r.output));
}

std::optional<std::string> neighbour_mac(const std::string& address) {
  auto r = run_program({"arp", "-a", address}, std::chrono::seconds(10));
  return parse_windows_arp(oem_to_utf8(r.output), address);
}

std::optional<std::string> host_name(const std::string& address) {
  auto r = run_program({"ping", "-a", address, "-n", "1"}, std::chrono::seconds(10));
  return parse_ping_a_name(oem_to_utf8(r.output), address);
}

std::vector<Adapter> adapters() {
  std::vector<Adapter> out;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 3 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    rc = GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                              nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (rc != NO_ERROR) return out;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
    if (!a->FirstUnicastAddress) continue;
    auto* sa = reinterpret_cast<sockaddr_in*>(a->FirstUnicastAddress->Address.lpSockaddr);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &sa->sin_addr, text, sizeof text);
    std::string mac;
    if (a->PhysicalAddressLength == 6) {
      char m[18];
      std::snprintf(m, sizeof m, "%02X:%02X:%02X:%02X:%02X:%02X", a->PhysicalAddress[0], a->PhysicalAddress[1],
                    a->PhysicalAddress[2], a->PhysicalAddress[3], a->PhysicalAddress[4], a->PhysicalAddress[5]);
      mac = m;
    }
    // The description is what `ipconfig /all` shows as the adapter's name.
    std::string name = a->Description ? from_wide(a->Description) : std::string(a->AdapterName);
    out.push_back({name, text, mac});
  }
  return out;
}

std::optional<std::string> open_continuous_ping(const std::string& address) {
  // `start` opens a console window of its own that stays after ping is stopped (cmd /k).
  std::wstring cmd = L"cmd.exe /c start cmd /k \"ping " + to_wide(address) + L" -t\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
    return last_error_text(static_cast<int>(GetLastError()));
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return std::nullopt;
}

void connect_probes(const std::function<std::optional<ConnectTarget>()>& next,
                    const std::function<void(const ConnectTarget&, bool connected)>& done, std::size_t window,
                    std::chrono::milliseconds limit) {
  using clock = std::chrono::steady_clock;
  Winsock winsock;
  struct Probe {
    SOCKET s;
    ConnectTarget target;
    clock::time_point deadline;
  };
  // select() takes at most FD_SETSIZE sockets per set.
  window = std::clamp<std::size_t>(window, 1, FD_SETSIZE);
  std::vector<Probe> probes;
  bool more = true;
  auto finish = [&](std::size_t i, bool connected) {
    // On loopback a connect can meet itself (source port = target port): that is no listener.
    if (connected) {
      sockaddr_in self{}, peer{};
      int a = sizeof self, b = sizeof peer;
      if (getsockname(probes[i].s, reinterpret_cast<sockaddr*>(&self), &a) == 0 &&
          getpeername(probes[i].s, reinterpret_cast<sockaddr*>(&peer), &b) == 0 && self.sin_port == peer.sin_port &&
          self.sin_addr.s_addr == peer.sin_addr.s_addr)
        connected = false;
    }
    closesocket(probes[i].s);
    auto target = probes[i].target;
    probes[i] = probes.back();
    probes.pop_back();
    done(target, connected);
  };
  while (true) {
    while (more && probes.size() < window) {
      auto target = next();
      if (!target) {
        more = false;
        break;
      }
      SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
      u_long on = 1;
      if (s == INVALID_SOCKET || ioctlsocket(s, FIONBIO, &on) != 0) {
        if (s != INVALID_SOCKET) closesocket(s);
        done(*target, false);
        continue;
      }
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(target->port);
      sa.sin_addr.s_addr = htonl(target->address);
      int rc = connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
      if (rc == 0 || WSAGetLastError() != WSAEWOULDBLOCK) {
        closesocket(s);
        done(*target, rc == 0);
        continue;
      }
      probes.push_back({s, *target, clock::now() + limit});
    }
    if (probes.empty()) {
      if (!more) return;
      continue;
    }
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    auto first = probes[0].deadline;
    for (auto& p : probes) {
      FD_SET(p.s, &writable);
      FD_SET(p.s, &failed);
      first = std::min(first, p.deadline);
    }
    auto wait = std::chrono::duration_cast<std::chrono::microseconds>(first - clock::now()).count();
    timeval tv{static_cast<long>(std::max<long long>(wait, 0) / 1000000),
               static_cast<long>(std::max<long long>(wait, 0) % 1000000)};
    select(0, nullptr, &writable, &failed, &tv);
    auto now = clock::now();
    for (std::size_t i = probes.size(); i-- > 0;) {
      if (FD_ISSET(probes[i].s, &writable))
        finish(i, true);
      else if (FD_ISSET(probes[i].s, &failed) || now >= probes[i].deadline)
        finish(i, false);
    }
  }
}

std::optional<std::string> send_broadcasts(const std::vector<std::uint8_t>& payload,
                                           const std::vector<std::pair<std::uint32_t, std::uint16_t>>& to) {
  Winsock winsock;
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return last_error_text(WSAGetLastError());
  BOOL on = TRUE;
  setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on);
  for (auto [address, port] : to) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(address);
    sendto(s, reinterpret_cast<const char*>(payload.data()), static_cast<int>(payload.size()), 0,
           reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  }
  closesocket(s);
  return std::nullopt;
}

}  // namespace harbix::platform
