#pragma once
// For tests of the DHCP server against real clients: the lab's DHCP namespaces, the test
// process moved into the server's namespace (a server under test never runs anywhere else),
// and the two clients of the client namespace: the real udhcpc and the lab's own
// lab/dhcp_client.py, which speaks for many hardware addresses.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.h"

namespace harbix::test {

class DhcpLab {
 public:
  static const DhcpLab& get() {
    static const DhcpLab lab;
    return lab;
  }
  std::string operator[](const std::string& name) const {
    auto it = values_.find(name);
    return it == values_.end() ? std::string() : it->second;
  }
  // The server's address with its last part replaced: "192.168.137." + last.
  std::string host(int last) const {
    const std::string a = (*this)["LAB_DHCP_SERVER_ADDR"];
    return a.substr(0, a.rfind('.') + 1) + std::to_string(last);
  }
  std::string client_tool() const { return std::string(HARBIX_SOURCE_DIR) + "/lab/dhcp_client.py"; }

  // What udhcpc in the client namespace got: the event script's NAME=value lines (empty when
  // no lease came within its tries).
  // `more`: further udhcpc arguments, such as options to send ("-x", "0x5d:0007").
  std::map<std::string, std::string> udhcpc(const std::vector<std::string>& more = {}) const {
    std::vector<std::string> argv{"ip", "netns", "exec", (*this)["LAB_DHCP_CLIENT_NS"], "udhcpc", "-i",
                                  (*this)["LAB_DHCP_CLIENT_IF"], "-n", "-q", "-f", "-t", "3", "-T", "1", "-s",
                                  (*this)["LAB_UDHCPC_SCRIPT"]};
    argv.insert(argv.end(), more.begin(), more.end());
    auto r = platform::run_program(argv, std::chrono::seconds(30));
    std::map<std::string, std::string> lease;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);) {
      auto eq = line.find('=');
      if (line.rfind("dhcp_", 0) == 0 && eq != std::string::npos) lease[line.substr(5, eq - 5)] = line.substr(eq + 1);
    }
    return lease;
  }

  // udhcpc in the client namespace staying on after its lease and asked to renew it at once
  // (SIGUSR1, what `renew` of a running client does): the event script's values of each event
  // in order, "bound" first, then "renew" when the renewal was answered.
  std::vector<std::map<std::string, std::string>> udhcpc_renewal() const {
    // The shell runs udhcpc in the background and ends it itself (by its own child's pid).
    const char* script = R"(
out=$(mktemp)
udhcpc -i "$1" -f -t 3 -T 1 -s "$2" >"$out" 2>&1 &
pid=$!
wait_for() { for i in $(seq 1 150); do grep -q "dhcp_event=$1" "$out" && return 0; sleep 0.1; done; return 1; }
if wait_for bound; then kill -USR1 $pid; wait_for renew; fi
kill $pid; wait $pid
cat "$out"; rm -f "$out"
)";
    auto r = platform::run_program({"ip", "netns", "exec", (*this)["LAB_DHCP_CLIENT_NS"], "sh", "-c", script, "sh",
                                    (*this)["LAB_DHCP_CLIENT_IF"], (*this)["LAB_UDHCPC_SCRIPT"]},
                                   std::chrono::seconds(60));
    std::vector<std::map<std::string, std::string>> events;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);) {
      auto eq = line.find('=');
      if (line.rfind("dhcp_", 0) != 0 || eq == std::string::npos) continue;
      if (line.rfind("dhcp_event=", 0) == 0) events.emplace_back();
      if (!events.empty()) events.back()[line.substr(5, eq - 5)] = line.substr(eq + 1);
    }
    return events;
  }

  // One JSON object per message the lab's client sent, with the reply (or null) it got.
  std::vector<nlohmann::json> clients(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"ip",      "netns",       "exec",    (*this)["LAB_DHCP_CLIENT_NS"],
                                  "python3", client_tool(), "--iface", (*this)["LAB_DHCP_CLIENT_IF"]};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = platform::run_program(argv, std::chrono::seconds(120));
    std::vector<nlohmann::json> out;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
  }

 private:
  DhcpLab() {
    const auto r =
        platform::run_program({std::string(HARBIX_SOURCE_DIR) + "/scripts/lab", "env"}, std::chrono::seconds(60));
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);) {
      auto eq = line.find('=');
      if (eq != std::string::npos) values_[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  std::map<std::string, std::string> values_;
};

// True when this process runs in network namespace `ns` (as `ip netns add` named it).
inline bool in_namespace(const std::string& ns) {
  struct stat own {
  }, named{};
  return !ns.empty() && ::stat("/proc/self/ns/net", &own) == 0 && ::stat(("/run/netns/" + ns).c_str(), &named) == 0 &&
         own.st_dev == named.st_dev && own.st_ino == named.st_ino;
}

// From main(), before the tests run and before any thread starts: runs this program again
// under `ip netns exec` in the lab's DHCP server namespace unless it runs there already.
// Returns only when it runs there; otherwise ends the process with the child's status, or
// with 1 and a message when the namespace is missing (the lab is down).
inline void enter_dhcp_server_namespace(int argc, char** argv) {
  const std::string ns = DhcpLab::get()["LAB_DHCP_SERVER_NS"];
  if (in_namespace(ns)) return;
  if (ns.empty() || ::access(("/run/netns/" + ns).c_str(), F_OK) != 0 || std::getenv("HARBIX_DHCP_REEXEC")) {
    std::fprintf(stderr, "the lab's DHCP server namespace %s is not there: start the lab with scripts/lab up\n",
                 ns.empty() ? "(unknown)" : ns.c_str());
    std::exit(1);
  }
  char self[4096] = {};
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) std::exit(1);
  ::setenv("HARBIX_DHCP_REEXEC", "1", 1);
  std::vector<std::string> args{"ip", "netns", "exec", ns, std::string(self, static_cast<std::size_t>(n))};
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::vector<char*> raw;
  for (auto& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);
  ::execvp("ip", raw.data());
  std::perror("ip netns exec");
  std::exit(1);
}

}  // namespace harbix::test
