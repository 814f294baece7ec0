#pragma once
// The upload of one drop to one host of "上传至全部会话": every file of the walk over one SFTP
// session, the remote folders made top-down before their files, empty files created, with a
// child row per file under the host's row.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "transfer/folder_walk.h"
#include "transfer/task.h"

namespace harbix::transfer {

class upload_task : public Task {  // NOLINT(readability-identifier-naming): the program's name
 public:
  // One child row: the file, where it goes and its size.
  struct Child {
    std::filesystem::path local;
    std::string name;    // column 0 (UTF-8)
    std::string remote;  // column 5
    std::uint64_t size = 0;
  };

  upload_task(std::shared_ptr<ssh::sshClient> conn, std::vector<WalkEntry> local_paths,
              std::shared_ptr<TaskObserver> observer);

  // The local list's and the remote list's folders at drop time; sets the children.
  void set_roots(const std::filesystem::path& local_root, const std::string& remote_root);
  // The child rows in sending order, keyed in RowUpdate::child by the local path (UTF-8).
  const std::vector<Child>& children() const { return children_; }
  std::uint64_t total_size() const { return total_size_; }

  void start() override;
  void callback(std::uint64_t current, std::uint64_t total);

 private:
  std::string remote_folder(const std::filesystem::path& folder) const;
  void send_file(ssh::Sftp& sftp, const Child& child);
  const Child& child_of(const std::filesystem::path& local) const;

  const std::vector<WalkEntry> local_paths_;
  std::filesystem::path local_root_path_;
  std::string remote_root_path_;
  std::vector<Child> children_;
  std::map<std::filesystem::path, std::size_t> items_;
  std::uint64_t total_size_ = 0;
  std::uint64_t cur_total_size_ = 0;
  const Child* cur_item_ = nullptr;
  std::uint64_t total_transferred_ = 0;
  std::uint64_t total_transferring_ = 0;
  std::chrono::steady_clock::time_point last_callback_time_;
};

// Sessions of the registry whose liveness test succeeds, in registry order: the hosts that get
// a multi-file upload.
std::vector<std::shared_ptr<ssh::sshClient>> live_sessions(
    const std::vector<std::pair<std::string, std::shared_ptr<ssh::sshClient>>>& registry_snapshot);

}  // namespace harbix::transfer
