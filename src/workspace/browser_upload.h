#pragma once
// Uploads of local files and folders dropped onto the file browser: the walk that makes the
// remote folders and lists the files, and the run that sends them one after the other over one
// SFTP client, with the status text of each file's row in the transfer list. Runs on the
// upload's own thread; rows are reported through a callback that the window posts to the GUI.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "workspace/walk_guard.h"

namespace harbix::ssh {
class Sftp;
}

namespace harbix::workspace {

struct BrowserUploadJob {
  std::filesystem::path local;
  std::string remote;  // the file's name with its blanks turned into "_"
  std::uint64_t size = 0;
};

// Walks the dropped paths into the remote folder `target`: a folder is made remotely with
// `make_dir` (a failure goes to `on_folder_error` with its text and the walk goes on) and its
// entries are walked into it; every file becomes a job, empty ones included (they are created
// remotely), so a dropped tree arrives whole. Each folder is seen once on its path: a link
// back into one is skipped, and past the guard's limit the walk stops, both noted in `guard`;
// a folder read that fails is noted there too, never thrown.
std::vector<BrowserUploadJob> plan_browser_upload(const std::vector<std::filesystem::path>& dropped,
                                                  const std::string& target,
                                                  const std::function<void(const std::string&)>& make_dir,
                                                  const std::function<void(const std::string&)>& on_folder_error,
                                                  WalkGuard* guard = nullptr);

// A change of one job's row: its status text and, when it moved, the percentage.
struct UploadRow {
  std::size_t job = 0;
  std::string status;  // "12.0M-35.2%-1.5M/s", "已完成" or "已取消"
  std::optional<double> progress;
};

class BrowserUpload {
 public:
  using RowListener = std::function<void(const UploadRow&)>;                              // upload thread
  using FailureListener = std::function<void(std::size_t job, const std::string& text)>;  // upload thread

  // `running` is the workspace's sftp_status: clearing it (from any thread) cancels the file
  // being sent at its next progress report and every job not yet started.
  BrowserUpload(std::shared_ptr<ssh::Sftp> sftp, std::atomic<bool>& running, RowListener on_row,
                FailureListener on_failure);

  // Sends every job in order on the calling thread; a failed file is reported and the next one
  // starts. The SFTP client stays open (the caller closes it).
  void run(const std::vector<BrowserUploadJob>& jobs);

 private:
  void progress(std::size_t job, std::uint64_t done, std::uint64_t total);

  std::shared_ptr<ssh::Sftp> sftp_;
  std::atomic<bool>& running_;
  RowListener on_row_;
  FailureListener on_failure_;
  std::chrono::steady_clock::time_point sample_time_;
  std::uint64_t sample_bytes_ = 0;
  std::string rate_ = "0K";
};

}  // namespace harbix::workspace
