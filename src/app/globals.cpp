#include "app/globals.h"

namespace harbix::app {

std::vector<std::pair<std::string, SessionRegistry::Client>> SessionRegistry::snapshot() const {
  std::lock_guard lock(mutex_);
  return {sessions_.begin(), sessions_.end()};
}

SessionRegistry::Client SessionRegistry::find(const std::string& host) const {
  std::lock_guard lock(mutex_);
  return find_locked(host);
}

SessionRegistry::Client SessionRegistry::find_locked(const std::string& host) const {
  auto it = sessions_.find(host);
  return it == sessions_.end() ? nullptr : it->second;
}

bool SessionRegistry::insert(const std::string& host, Client client) {
  std::lock_guard lock(mutex_);
  return sessions_.emplace(host, std::move(client)).second;
}

// Sessions leave the map under the lock but are released after it: the last reference
// closes a connection, which must not happen while the registry is held.
bool SessionRegistry::erase(const std::string& host) {
  Client gone;
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(host);
  if (it == sessions_.end()) return false;
  gone = std::move(it->second);
  sessions_.erase(it);
  return true;
}

void SessionRegistry::clear() {
  std::map<std::string, Client> gone;
  std::lock_guard lock(mutex_);
  gone.swap(sessions_);
}

std::size_t SessionRegistry::size() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

}  // namespace harbix::app
