#pragma once
// The program's host-key check, as OpenSSH's client makes it (StrictHostKeyChecking ask,
// accept-new, yes): the keys live in an OpenSSH-format known_hosts file, looked up through
// libssh's known-hosts functions. A known key passes silently. An unknown key is asked about,
// taken on first use or refused, as the mode says. A changed key is refused; only the
// engineer's "replace" in the warning, which shows both fingerprints, changes the file.
// Every check happens before authentication, so a refused server never sees a password.
//
// Thread-safe: logins on any number of threads check at once; file changes are serialised
// and each is written to a temporary file that then replaces known_hosts.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ssh/host_key.h"
#include "ssh/host_key_questions.h"

namespace harbix::ssh {

enum class HostKeyMode {
  ask,         // unknown keys are asked about (default)
  accept_new,  // unknown keys are written to the file without a question
  strict,      // unknown keys are refused
};

// "ask", "accept-new", "strict".
std::string_view host_key_mode_text(HostKeyMode mode);
std::optional<HostKeyMode> parse_host_key_mode(std::string_view text);

// How known_hosts names a host: "host" for port 22, "[host]:port" otherwise.
std::string known_hosts_name(std::string_view host, int port);

class KnownHostsPolicy : public HostKeyPolicy {
 public:
  struct Options {
    std::filesystem::path file;
    // Read at every check, so a changed setting applies to the next login. Null: ask.
    std::function<HostKeyMode()> mode;
    // Who answers questions. Null, or without an asker: nobody, and "ask" takes new keys as
    // "accept-new" does (a program without a window must not wait for an answer that never
    // comes); "strict" still refuses them.
    std::shared_ptr<HostKeyQuestions> questions;
    // How long a login waits for the engineer's answer.
    std::chrono::milliseconds answer_time{std::chrono::minutes(2)};
  };

  // What a check may do with an unknown key when it would ask.
  enum class Asking {
    ask,    // ask and wait for the answer
    defer,  // note it in `deferred` and refuse the login: the caller asks once for many logins
    never,  // refuse it: the caller must not wait (an event loop driving many connections)
  };

  explicit KnownHostsPolicy(Options options);

  void check(const HostKey& key) override { check(key, Asking::ask, nullptr); }
  // Names the file as the session's known_hosts (user and system-wide).
  void prepare(ssh_session_struct* session) override;
  // `key.session` must be the login's session. Throws Error (host_key) to refuse.
  void check(const HostKey& key, Asking asking, std::vector<HostKey>* deferred);

  // One question for keys that checks deferred (at most one per host and port); writes or
  // allows them as answered. True when they may be used now (trust, once).
  bool ask_about(const std::vector<HostKey>& keys);

  // Writes each key's line unless the file has it already.
  void trust(const std::vector<HostKey>& keys);
  // Accepts these very keys while the program runs, without writing them.
  void allow_once(const std::vector<HostKey>& keys);

  HostKeyMode mode() const;
  const std::filesystem::path& file() const { return options_.file; }
  const std::shared_ptr<HostKeyQuestions>& questions() const { return options_.questions; }
  bool can_ask() const { return options_.questions && options_.questions->can_ask(); }

 private:
  void unknown(const HostKey& key, bool other_types, Asking asking, std::vector<HostKey>* deferred);
  void changed(const HostKey& key, const std::string& known_type, const std::string& known_sha256, Asking asking);
  bool allowed_once(const HostKey& key) const;
  void replace(const HostKey& key);
  std::optional<HostKeyAnswer> ask(HostKeyQuestion question);

  Options options_;
  mutable std::mutex file_mutex_;  // reads and writes of the file
  mutable std::mutex once_mutex_;
  // (host, port, type, base64) accepted "this time only"
  std::set<std::tuple<std::string, int, std::string, std::string>> once_;
};

// Logins started together (the workspace's batch connect): while it gathers, unknown keys
// are noted instead of asked about, so that one question can list every new host of the
// batch; afterwards it checks as its policy does.
class HostKeyBatch : public HostKeyPolicy {
 public:
  explicit HostKeyBatch(std::shared_ptr<KnownHostsPolicy> keys) : keys_(std::move(keys)) {}
  void check(const HostKey& key) override;
  void prepare(ssh_session_struct* session) override { keys_->prepare(session); }
  // Whether a login to that host was refused because its key waits for the question.
  bool deferred(const std::string& host, int port) const;
  // Ends the gathering; the keys noted, in the order their logins met them.
  std::vector<HostKey> finish_gathering();
  const std::shared_ptr<KnownHostsPolicy>& keys() const { return keys_; }

 private:
  std::shared_ptr<KnownHostsPolicy> keys_;
  mutable std::mutex mutex_;
  bool gathering_ = true;
  std::vector<HostKey> deferred_;
};

// The policy every login of the program uses, installed once at start-up. Until then (engine
// tests, tools) each client keeps its own in-memory RememberPolicy.
void install_program_host_keys(std::shared_ptr<KnownHostsPolicy> policy);
std::shared_ptr<KnownHostsPolicy> program_host_keys();

}  // namespace harbix::ssh
