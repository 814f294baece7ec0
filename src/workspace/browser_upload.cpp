#include "workspace/browser_upload.h"

#include <cmath>
#include <system_error>

#include "app/utils.h"
#include "ssh/error.h"
#include "ssh/sftp.h"
#include "workspace/remote_paths.h"
#include "workspace/saved_name.h"

namespace harbix::workspace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kRateInterval = std::chrono::milliseconds(500);

double one_decimal(double v) { return std::round(v * 10.0) / 10.0; }

std::string percent_text(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

void walk(const fs::path& path, const std::string& target, const std::function<void(const std::string&)>& make_dir,
          const std::function<void(const std::string&)>& on_folder_error, WalkGuard& guard,
          std::vector<BrowserUploadJob>& jobs) {
  std::error_code ec;
  std::string name = path_utf8(path.filename());
  if (fs::is_directory(path, ec)) {
    auto key = WalkGuard::local_key(path);
    if (!guard.enter(key ? *key : "path:" + path_utf8(path), path_utf8(path))) return;
    std::string remote = entry_path(target, name);
    try {
      make_dir(remote);
    } catch (const std::exception& e) {
      on_folder_error(e.what());
    }
    for (const auto& entry : guard.entries(path)) {
      if (!guard.count(path_utf8(path))) break;
      walk(entry.path(), remote, make_dir, on_folder_error, guard, jobs);
      if (guard.stopped()) break;
    }
    guard.leave();
    return;
  }
  std::uint64_t size = fs::file_size(path, ec);
  if (ec) size = 0;
  jobs.push_back({path, entry_path(target, upload_name(name)), size});
}

}  // namespace

std::vector<BrowserUploadJob> plan_browser_upload(const std::vector<fs::path>& dropped, const std::string& target,
                                                  const std::function<void(const std::string&)>& make_dir,
                                                  const std::function<void(const std::string&)>& on_folder_error,
                                                  WalkGuard* guard) {
  WalkGuard own;
  std::vector<BrowserUploadJob> jobs;
  for (const auto& p : dropped) {
    fs::path clean = p;
    if (!clean.has_filename()) clean = clean.parent_path();  // "folder/" names the folder
    walk(clean, target, make_dir, on_folder_error, guard ? *guard : own, jobs);
  }
  return jobs;
}

BrowserUpload::BrowserUpload(std::shared_ptr<ssh::Sftp> sftp, std::atomic<bool>& running, RowListener on_row,
                             FailureListener on_failure)
    : sftp_(std::move(sftp)), running_(running), on_row_(std::move(on_row)), on_failure_(std::move(on_failure)) {}

void BrowserUpload::run(const std::vector<BrowserUploadJob>& jobs) {
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (!running_) {
      on_row_({i, "已取消", std::nullopt});
      continue;
    }
    sample_time_ = Clock::now();
    sample_bytes_ = 0;
    rate_ = "0K";
    try {
      if (jobs[i].size == 0) {
        // An empty file gets no progress report: it is created and its row done.
        sftp_->open_file(jobs[i].remote, "w")->close();
        on_row_({i, "已完成", 100.0});
      } else {
        ssh::TransferOptions options;
        options.partial = true;  // a cancelled or cut file leaves the one it replaces whole
        sftp_->put(
            path_utf8(jobs[i].local), jobs[i].remote,
            [this, i](std::uint64_t done, std::uint64_t total) { progress(i, done, total); }, options);
      }
    } catch (const std::exception& e) {
      on_failure_(i, e.what());
    }
  }
}

void BrowserUpload::progress(std::size_t job, std::uint64_t done, std::uint64_t total) {
  auto now = Clock::now();
  if (now - sample_time_ >= kRateInterval) {
    double secs = std::chrono::duration<double>(now - sample_time_).count();
    rate_ = app::bytes2human(static_cast<double>(done - sample_bytes_) / secs);
    sample_time_ = now;
    sample_bytes_ = done;
  }
  if (!running_) {
    on_row_({job, "已取消", std::nullopt});
    sftp_->close();  // the put then ends with an error
    return;
  }
  double p = total ? one_decimal(100.0 * static_cast<double>(done) / static_cast<double>(total)) : 100.0;
  if (p < 100.0)
    on_row_({job, app::bytes2human(static_cast<std::int64_t>(done)) + "-" + percent_text(p) + "%-" + rate_ + "/s", p});
  else
    on_row_({job, "已完成", p});
}

}  // namespace harbix::workspace
