#pragma once
// The process-wide shared state: settings loaded at start-up, the registry of live SSH
// sessions, the current session and the look's colours. Fields are written from the GUI
// thread and read from any thread; each is read and assigned as a whole (Shared<T>), and
// the registry has its own mutex.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace harbix::ssh {
class sshClient;
}

namespace harbix::app {

struct Rgb {
  int r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// A value that one thread assigns and others read, always whole.
template <class T>
class Shared {
 public:
  Shared() = default;
  explicit Shared(T value) : value_(std::move(value)) {}
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  Shared& operator=(T value) {
    set(std::move(value));
    return *this;
  }
  operator T() const { return get(); }  // NOLINT(google-explicit-constructor): reads like the plain field

 private:
  mutable std::mutex mutex_;
  T value_{};
};

// host text -> sshClient. One mutex guards the map and the sessions' `console` flags;
// nothing blocking is done while it is held: walks work on a snapshot.
class SessionRegistry {
 public:
  using Client = std::shared_ptr<ssh::sshClient>;

  std::vector<std::pair<std::string, Client>> snapshot() const;
  Client find(const std::string& host) const;
  // False (and nothing changed) when the host already has a session.
  bool insert(const std::string& host, Client client);
  bool erase(const std::string& host);
  void clear();
  std::size_t size() const;
  bool contains(const std::string& host) const { return find(host) != nullptr; }

  // The registry mutex, for reading or changing `console` flags together with a lookup.
  std::mutex& mutex() const { return mutex_; }
  // Lookup for callers that already hold mutex().
  Client find_locked(const std::string& host) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Client> sessions_;
};

struct SharedState {
  Shared<std::shared_ptr<ssh::sshClient>> cur_conn;
  SessionRegistry multi_ssh_conn;
  std::atomic<int> max_thread{0};
  std::atomic<int> timeout{0};
  std::atomic<int> keepalive{15};  // seconds; 0: no keepalive
  Shared<Rgb> ssh_f_colour;
  Shared<Rgb> ssh_b_colour;
  const Rgb bgcolor{237, 239, 242};
  const Rgb panel_bgcolor{237, 239, 242};
  Shared<std::string> vdi_root_pwd;
  Shared<std::string> docker_port;
  Shared<std::string> vdi_user;
  Shared<std::string> vdi_user_pwd;
  Shared<std::string> vdi_mysql_pwd;
  std::atomic<bool> is_docker{true};
  Shared<std::string> wssh_port;
  Shared<std::string> download_path;
  // What a login does with a host key known_hosts does not hold: "ask", "accept-new", "strict".
  Shared<std::string> host_key_checking{std::string("ask")};
  // "on": a session whose link was lost logs in again by itself (3 tries, 5 s apart).
  Shared<std::string> auto_reconnect{std::string("off")};
  Shared<std::string> client_root_pwd;
  Shared<std::string> reset_pwd;
  Shared<std::string> reset_pwd_hash;
  Shared<std::string> update_server;
  Shared<std::string> catalogue_server;
  // Copies keep the modification time (both ways) and, uploads, the permission bits.
  std::atomic<bool> keep_attributes{true};
  // The terminal tabs' look and shells, read by each tab as it opens.
  Shared<std::string> term_font_family{std::string("Consolas")};
  std::atomic<int> term_font_size{14};
  std::atomic<int> term_scrollback{10000};
  Shared<std::string> term_encoding{std::string("auto")};  // "auto", "utf-8" or "gbk"
  std::atomic<bool> session_log{false};                    // every terminal tab records its log
};

inline SharedState globals;

}  // namespace harbix::app
