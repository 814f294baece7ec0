#pragma once
// What host-key tests share: a known_hosts file in the test's own folder, a check of it with
// a scripted asker, the key a lab server presents, and `ssh-keygen -F` over the file.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "ssh/error.h"
#include "ssh/known_hosts.h"
#include "ssh/scripted_asker.h"
#include "ssh/transport.h"
#include "support/temp_dir.h"

namespace harbix::test {

// The key `host`:`port` presents to a login of this program (the key-type order is libssh's).
inline ssh::HostKey presented_key(const std::string& host, int port) {
  struct Capture : ssh::HostKeyPolicy {
    ssh::HostKey seen;
    void check(const ssh::HostKey& key) override {
      seen = key;
      seen.session = nullptr;
    }
  } capture;
  auto t = ssh::Transport::open(host, port, "nobody", std::chrono::seconds(10), &capture);
  t->close();
  return capture.seen;
}

// Output and exit status of a shell command.
inline std::pair<std::string, int> run_command(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return {"", -1};
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  const int status = ::pclose(p);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// `ssh-keygen -F name -f file`: the lines OpenSSH finds for the name (exit status 0 when any).
inline std::pair<std::string, int> keygen_find(const std::string& name, const std::filesystem::path& file) {
  return run_command("ssh-keygen -F '" + name + "' -f '" + file.string() + "' 2>&1");
}

inline std::string file_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

class KnownHostsFile {
 public:
  KnownHostsFile() { asker->answer_with(ssh::HostKeyQuestion::Kind::unknown, ssh::HostKeyAnswer::trust); }

  // A check of this folder's file in `mode`, asking the scripted asker unless `with_asker` is false.
  std::shared_ptr<ssh::KnownHostsPolicy> policy(ssh::HostKeyMode mode = ssh::HostKeyMode::ask, bool with_asker = true) {
    ssh::KnownHostsPolicy::Options o;
    o.file = file;
    o.mode = [mode] { return mode; };
    o.questions = std::make_shared<ssh::HostKeyQuestions>();
    if (with_asker) o.questions->set_asker(asker);
    return std::make_shared<ssh::KnownHostsPolicy>(std::move(o));
  }

  TempDir dir;
  std::filesystem::path file = dir / "data" / "known_hosts";
  std::shared_ptr<ScriptedAsker> asker = std::make_shared<ScriptedAsker>();
};

}  // namespace harbix::test
