#pragma once
// SFTP sessions a scheduler keeps between its tasks. Each running task still copies over a
// session of its own, but a session whose transfer ended well is handed to the next task on
// the same connection instead of being closed: opening one costs a channel, the server's
// sftp-server process and three round trips, which is most of the time of a small file.
// A session that failed or was stopped is never reused. Thread-safe.

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace harbix::ssh {
class Sftp;
class Transport;
class sshClient;
}  // namespace harbix::ssh

namespace harbix::transfer {

class SftpPool {
 public:
  explicit SftpPool(std::size_t keep_per_connection = 2) : keep_(keep_per_connection) {}
  ~SftpPool() { clear(); }
  SftpPool(const SftpPool&) = delete;
  SftpPool& operator=(const SftpPool&) = delete;

  // An idle session of `conn`'s current connection, else a new one (may throw ssh::Error).
  std::shared_ptr<ssh::Sftp> take(ssh::sshClient& conn);
  // The transfer on `sftp` ended well; kept for the next task (up to the limit) or closed.
  void give_back(ssh::sshClient& conn, std::shared_ptr<ssh::Sftp> sftp);
  void clear();  // closes every idle session

 private:
  struct Idle {
    std::weak_ptr<ssh::Transport> transport;  // a reconnect makes the old sessions useless
    std::shared_ptr<ssh::Sftp> sftp;
  };
  const std::size_t keep_;
  std::mutex mutex_;
  std::map<const ssh::sshClient*, std::vector<Idle>> idle_;
};

}  // namespace harbix::transfer
