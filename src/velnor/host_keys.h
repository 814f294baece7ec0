#pragma once
// Known host keys (OpenSSH known_hosts files, plain or hashed host names) and the missing
// host-key policies of the server. One HostKeyPolicy is shared by every login; its add
// policy serialises additions and file appends with its own lock.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace harbix::velnor {

// The stored key of the offered type differs from the offered key.
class BadHostKey : public std::runtime_error {
 public:
  BadHostKey() : std::runtime_error("Bad host key.") {}
};
// The reject policy met a host it does not know.
class UnknownHostKey : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct HostKey {
  std::string type;    // "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa", ...
  std::string base64;  // the key blob
};

class HostKeys {
 public:
  // Reads a known_hosts file; a missing file gives an empty set. Bad lines are skipped.
  static HostKeys load(const std::filesystem::path& file);

  // Keys stored for a lookup name ("host" for port 22, "[host]:port" otherwise).
  std::vector<HostKey> lookup(std::string_view name) const;
  void add(const std::string& name, HostKey key);
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  // Writes every entry as "host type base64" lines (hashed names stay hashed).
  void save(const std::filesystem::path& file) const;

 private:
  struct Entry {
    std::vector<std::string> names;  // plain names or "|1|salt|hash"
    HostKey key;
  };
  static bool matches(const std::string& pattern, std::string_view name);
  std::vector<Entry> entries_;
};

// "host" for port 22, else "[host]:port", as known_hosts files name hosts.
std::string host_lookup_name(std::string_view host, int port);

enum class MissingKeyPolicy { reject, autoadd, warning };

// "reject", "autoadd", "warning" (any case, an optional trailing "policy"); throws StartError
// ("Unknown policy '<name>'") otherwise.
MissingKeyPolicy parse_policy(std::string_view name);

class HostKeyPolicy {
 public:
  // Loads both files (empty `user_file` means `base_dir`/known_hosts, empty `system_file`
  // ~/.ssh/known_hosts) and runs the policy's start-up step: autoadd writes the user keys
  // back (creating the file); reject without any key throws StartError.
  HostKeyPolicy(MissingKeyPolicy policy, std::filesystem::path user_file, std::filesystem::path system_file);

  MissingKeyPolicy policy() const { return policy_; }
  const std::filesystem::path& user_file() const { return user_file_; }
  // Whether the host is in either key set (the reject policy's argument check).
  bool knows(std::string_view lookup_name) const;
  // The key a server offered: accepts it, or throws BadHostKey / UnknownHostKey.
  void verify(const std::string& lookup_name, const HostKey& offered);

 private:
  MissingKeyPolicy policy_;
  std::filesystem::path user_file_;
  mutable std::mutex mutex_;  // guards user_keys_ and appends to user_file_
  HostKeys user_keys_;
  HostKeys system_keys_;
};

}  // namespace harbix::velnor
