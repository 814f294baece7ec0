#pragma once
// One file between this computer and a host: a download or an upload over its own SFTP
// session. Both directions write a partial file beside the target and rename it over the
// target once complete, so the target is never cut. A paused task keeps its session and
// position inside its progress report; a download restarted after a failure continues its
// partial file where its row last showed, unless the remote file is no longer the one it was
// copying (size, time, or the 64 KiB before that count differ), then it starts over.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "transfer/task.h"

namespace harbix::transfer {

class sftp_task : public Task {  // NOLINT(readability-identifier-naming): the program's name
 public:
  // `type` is "download" or "upload"; `total_size` the file's size when the task is made, and
  // for a download `remote_mtime` its modification time then (from the same look-up), if known.
  sftp_task(std::string type, std::shared_ptr<ssh::sshClient> conn, std::filesystem::path local_path,
            std::string remote_path, std::uint64_t total_size, std::shared_ptr<TaskObserver> observer,
            std::optional<std::uint32_t> remote_mtime = std::nullopt);

  void start() override;

  const std::filesystem::path& local_path() const { return local_path_; }
  const std::string& remote_path() const { return remote_path_; }
  std::uint64_t total_size() const { return total_size_; }
  double progress() const { return progress_; }
  // The byte count at the last rate sample: where a restarted download continues.
  std::uint64_t transferred() const { return transferred_; }
  // Where the last start() began copying: the restart offset of a download, else 0.
  std::uint64_t resumed_from() const { return resumed_from_; }

  // Where a download keeps its bytes until they are complete (beside local_path()).
  std::filesystem::path partial_file() const;

  // The progress report of the copy (transfer thread).
  void callback(std::uint64_t current, std::uint64_t total);

 private:
  void download(ssh::Sftp& sftp);
  void resume_download(ssh::Sftp& sftp);
  void finish_row();
  void discard_leftovers() override;
  bool tail_matches(ssh::Sftp& sftp, std::uint64_t from) const;

  const std::filesystem::path local_path_;
  const std::string remote_path_;
  std::atomic<std::uint64_t> total_size_;
  std::optional<std::uint32_t> remote_mtime_;
  std::atomic<double> progress_{0};
  std::atomic<std::uint64_t> transferred_{0};
  std::chrono::steady_clock::time_point last_callback_time_;
  std::string transfer_rate_ = "0B";
  bool reported_full_ = false;
  std::atomic<bool> wrote_local_{false};
  std::atomic<bool> wrote_remote_{false};       // an upload has begun its partial file on the host
  std::atomic<std::uint64_t> resumed_from_{0};  // a download has opened the local file
};

}  // namespace harbix::transfer
