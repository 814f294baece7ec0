#pragma once
// Host-key policies: what a login does with the key a server presents. The program checks
// keys against its known_hosts file (known_hosts.h); a client without it accepts an unknown
// key and remembers it for the client's life; the web terminal plugs in its own ("reject",
// "autoadd", "warning" with known-hosts files). Policies are called on the logging-in thread,
// possibly several at once, so they must be thread-safe.

#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>

struct ssh_session_struct;

namespace harbix::ssh {

struct HostKey {
  std::string host;  // as given to the login
  int port = 22;
  std::string type;    // "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa", ...
  std::string base64;  // the public key blob, as in a known_hosts line
  std::string sha256;  // "SHA256:..." fingerprint, for messages
  // The login's libssh session while its key is checked (null elsewhere), for libssh's
  // known-hosts functions; a policy must not keep it.
  ssh_session_struct* session = nullptr;
  // Its known_hosts line ("[host]:port type base64"), filled in by the known-hosts check.
  std::string entry;
};

class HostKeyPolicy {
 public:
  virtual ~HostKeyPolicy() = default;
  // Throws ssh::Error (Kind::host_key) to refuse the key; returning accepts it.
  virtual void check(const HostKey& key) = 0;
  // Before the key exchange of `session`: libssh offers the host-key types it finds in the
  // session's known_hosts files first, as OpenSSH does, so a policy with its own file names it here.
  virtual void prepare(ssh_session_struct* /*session*/) {}
};

// Accepts a key the policy has not seen for that host and port and remembers it; a later
// login to the same host and port with a different key of the same type is refused.
class RememberPolicy : public HostKeyPolicy {
 public:
  void check(const HostKey& key) override;

 private:
  std::mutex mutex_;
  // (host, port, type) -> base64
  std::map<std::tuple<std::string, int, std::string>, std::string> known_;
};

// Accepts every key (tests, and callers that check keys elsewhere).
class AcceptAnyPolicy : public HostKeyPolicy {
 public:
  void check(const HostKey&) override {}
};

}  // namespace harbix::ssh
