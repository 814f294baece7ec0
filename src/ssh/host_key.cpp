#include "ssh/host_key.h"

#include <tuple>

#include "ssh/error.h"

namespace harbix::ssh {

void RememberPolicy::check(const HostKey& key) {
  std::lock_guard lock(mutex_);
  auto [it, added] = known_.try_emplace(std::make_tuple(key.host, key.port, key.type), key.base64);
  if (!added && it->second != key.base64)
    throw Error(Error::Kind::host_key, "Host key for server " + key.host + " does not match (" + key.type + " " +
                                           key.sha256 + ")");
}

}  // namespace harbix::ssh
