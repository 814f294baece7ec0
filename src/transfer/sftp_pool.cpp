#include "transfer/sftp_pool.h"

#include "ssh/client.h"
#include "ssh/sftp.h"
#include "ssh/ssh_client.h"

namespace harbix::transfer {

std::shared_ptr<ssh::Sftp> SftpPool::take(ssh::sshClient& conn) {
  std::vector<std::shared_ptr<ssh::Sftp>> stale;
  std::shared_ptr<ssh::Sftp> found;
  {
    std::lock_guard lock(mutex_);
    auto current = conn.ssh->get_transport();
    auto& list = idle_[&conn];
    while (!list.empty() && !found) {
      Idle i = std::move(list.back());
      list.pop_back();
      if (current && i.transport.lock() == current && !i.sftp->is_closed())
        found = std::move(i.sftp);
      else
        stale.push_back(std::move(i.sftp));
    }
  }
  for (auto& s : stale) s->close();
  return found ? found : conn.get_sftp();
}

void SftpPool::give_back(ssh::sshClient& conn, std::shared_ptr<ssh::Sftp> sftp) {
  if (!sftp || sftp->is_closed()) return;
  {
    std::lock_guard lock(mutex_);
    auto& list = idle_[&conn];
    if (list.size() < keep_) {
      list.push_back({conn.ssh->get_transport(), std::move(sftp)});
      return;
    }
  }
  sftp->close();
}

void SftpPool::clear() {
  std::map<const ssh::sshClient*, std::vector<Idle>> all;
  {
    std::lock_guard lock(mutex_);
    all.swap(idle_);
  }
  for (auto& [conn, list] : all)
    for (auto& i : list) i.sftp->close();
}

}  // namespace harbix::transfer
