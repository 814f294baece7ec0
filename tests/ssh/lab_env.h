#pragma once
// The lab's settings for tests that talk to its hosts: `scripts/lab env` is run once and its
// NAME=value lines are kept. A test that needs the lab calls lab() and fails with a clear
// message when the lab is not running.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

namespace harbix::test {

class LabEnv {
 public:
  std::string operator[](const std::string& name) const {
    auto it = values_.find(name);
    return it == values_.end() ? std::string() : it->second;
  }
  int port(const std::string& name) const { return std::stoi((*this)[name]); }
  bool up() const { return up_; }

  static const LabEnv& get() {
    static const LabEnv env;
    return env;
  }

 private:
  LabEnv() {
    std::string cmd(HARBIX_SOURCE_DIR);
    cmd += "/scripts/lab env 2>/dev/null";
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
      char line[4096];
      while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        auto eq = s.find('=');
        if (eq != std::string::npos) values_[s.substr(0, eq)] = s.substr(eq + 1);
      }
      ::pclose(p);
    }
    up_ = !values_["LAB_CONTROLLER"].empty() && reachable(values_["LAB_CONTROLLER"], 22);
  }
  static bool reachable(const std::string& host, int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
  }
  std::map<std::string, std::string> values_;
  bool up_ = false;
};

// In a lab test: `const auto& env = lab();` stops the test when the lab is down.
#define HARBIX_REQUIRE_LAB()                                                                    \
  const ::harbix::test::LabEnv& env = ::harbix::test::LabEnv::get();                           \
  if (!env.up()) FAIL() << "the lab is not running: start it with scripts/lab up (or run scripts/test)"

}  // namespace harbix::test
