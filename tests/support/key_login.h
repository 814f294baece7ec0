#pragma once
// Key logins for tests, in a temporary folder of the test's own:
//  - TestKeys: the lab user's key (authorised for the lab user on every lab host) as it is,
//    the same key protected by a passphrase, and an RSA key in PEM format with a passphrase;
//  - TestAgent: an ssh-agent of the test's own (its PID ended at the end) holding a key;
//  - LabAuthorizedKey: a public key of the test's own authorised for the lab user while it
//    lives, through the file of further keys the lab's sshd reads (LAB_AUTHORIZED_KEYS), when
//    the running lab reads one;
//  - KeySshd: otherwise an sshd of the test's own on a loopback address, with its own
//    configuration, that takes root by the keys the test authorises and, instead of a shell,
//    prints a marker.
// Every program runs with its arguments as words (no shell), and only PIDs the test started
// are ended.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace harbix::test {

// Runs a program to its end; its exit status.
inline int run_program(const std::vector<std::string>& argv, pid_t* started = nullptr) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
    throw std::runtime_error("cannot start " + argv[0]);
  if (started) {
    *started = pid;
    return 0;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline void must_run(const std::vector<std::string>& argv) {
  if (run_program(argv) != 0) throw std::runtime_error(argv[0] + " failed");
}

inline std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class TestKeys {
 public:
  // `lab_key`: the lab user's private key (LAB_USER_KEY).
  explicit TestKeys(const std::filesystem::path& lab_key) {
    namespace fs = std::filesystem;
    plain_ = dir_ / "user_ed25519";
    encrypted_ = dir_ / "user_ed25519_locked";
    pem_ = dir_ / "user_rsa.pem";
    fs::copy_file(lab_key, plain_);
    fs::copy_file(lab_key, encrypted_);
    fs::permissions(plain_, fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(encrypted_, fs::perms::owner_read | fs::perms::owner_write);
    // The same key, so the lab authorises it; only its file is protected now.
    must_run({"ssh-keygen", "-q", "-p", "-P", "", "-N", passphrase(), "-f", encrypted_.string()});
    must_run({"ssh-keygen", "-q", "-t", "rsa", "-b", "2048", "-m", "PEM", "-N", passphrase(), "-C", "pem-test", "-f",
              pem_.string()});
  }
  static std::string passphrase() { return "Key-pa55.phrase"; }
  const std::filesystem::path& plain() const { return plain_; }
  const std::filesystem::path& encrypted() const { return encrypted_; }
  const std::filesystem::path& pem() const { return pem_; }
  std::string pem_public() const { return read_text(pem_.string() + ".pub"); }
  const std::filesystem::path& folder() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::filesystem::path plain_, encrypted_, pem_;
};

class TestAgent {
 public:
  // An agent holding `key` (a key without passphrase).
  explicit TestAgent(const std::filesystem::path& key) {
    socket_ = (dir_ / "agent.sock").string();
    run_program({"ssh-agent", "-D", "-a", socket_}, &pid_);
    for (int i = 0; i < 200 && !std::filesystem::exists(socket_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ScopedEnv sock("SSH_AUTH_SOCK", socket_);
    if (!key.empty()) must_run({"ssh-add", "-q", key.string()});
  }
  ~TestAgent() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  TestAgent(const TestAgent&) = delete;
  TestAgent& operator=(const TestAgent&) = delete;
  const std::string& socket() const { return socket_; }

 private:
  TempDir dir_;
  std::string socket_;
  pid_t pid_ = -1;
};

class LabAuthorizedKey {
 public:
  // `file`: LAB_AUTHORIZED_KEYS; `lab_dir`: LAB_DIR; `line`: the public key line.
  LabAuthorizedKey(const std::string& file, const std::string& lab_dir, std::string line) : file_(file) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    line_ = line + "\n";
    const std::string config = read_text(std::filesystem::path(lab_dir) / "hosts/controller/ssh/sshd_config");
    if (file.empty() || !std::filesystem::exists(file) ||
        config.find(std::filesystem::path(file).parent_path().string() + "/%u") == std::string::npos)
      return;
    locked([&] { std::ofstream(file_, std::ios::app) << line_; });
    added_ = true;
  }
  ~LabAuthorizedKey() {
    if (!added_) return;
    locked([&] {
      std::string text = read_text(file_);
      if (const auto at = text.find(line_); at != std::string::npos) text.erase(at, line_.size());
      const std::string fresh = file_ + ".new-" + std::to_string(::getpid());
      std::ofstream(fresh) << text;
      std::filesystem::permissions(fresh, std::filesystem::perms(0644));
      std::filesystem::rename(fresh, file_);
    });
  }
  LabAuthorizedKey(const LabAuthorizedKey&) = delete;
  LabAuthorizedKey& operator=(const LabAuthorizedKey&) = delete;
  // The lab reads the file and the key is in it.
  bool added() const { return added_; }

 private:
  // Every test that changes the file takes the same lock first.
  template <typename F>
  void locked(F&& work) {
    const int fd = ::open((file_ + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot lock " + file_);
    ::flock(fd, LOCK_EX);
    try {
      work();
    } catch (...) {
      ::close(fd);
      throw;
    }
    ::close(fd);
  }
  std::string file_, line_;
  bool added_ = false;
};

class KeySshd {
 public:
  static constexpr const char* kMarker = "KEY-LOGIN-OK";
  // Listens on `address`:`port` and takes root by the public keys in `authorized`.
  KeySshd(const std::string& address, int port, const std::string& authorized) : address_(address), port_(port) {
    namespace fs = std::filesystem;
    const fs::path host_key = dir_ / "host_ed25519";
    must_run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", host_key.string()});
    const fs::path keys = dir_ / "authorized_keys";
    std::ofstream(keys) << authorized;
    const fs::path config = dir_ / "sshd_config";
    std::ofstream(config) << "ListenAddress " << address << ":" << port << "\n"
                          << "HostKey " << host_key.string() << "\n"
                          << "PidFile none\nUsePAM no\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                          << "PubkeyAuthentication yes\nAuthorizedKeysFile " << keys.string() << "\n"
                          << "StrictModes no\nPermitRootLogin prohibit-password\nAllowUsers root\n"
                          << "ForceCommand echo " << kMarker << "\n"
                          << "AllowTcpForwarding no\nX11Forwarding no\nUseDNS no\nLogLevel ERROR\n";
    run_program({"/usr/sbin/sshd", "-D", "-e", "-f", config.string()}, &pid_);
    for (int i = 0; i < 300 && !listening(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~KeySshd() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  KeySshd(const KeySshd&) = delete;
  KeySshd& operator=(const KeySshd&) = delete;
  const std::string& address() const { return address_; }
  int port() const { return port_; }

 private:
  bool listening() const {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    ::inet_pton(AF_INET, address_.c_str(), &a.sin_addr);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
  }
  TempDir dir_;
  std::string address_;
  int port_;
  pid_t pid_ = -1;
};

}  // namespace harbix::test
