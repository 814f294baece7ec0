#include "transfer/upload_task.h"

#include <system_error>

#include "app/logging.h"
#include "app/utils.h"
#include "app/validate.h"
#include "ssh/error.h"
#include "ssh/sftp.h"
#include "transfer/attributes.h"
#include "ssh/ssh_client.h"
#include "workspace/remote_paths.h"
#include "workspace/saved_name.h"

namespace harbix::transfer {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using workspace::path_utf8;

namespace {
constexpr auto kSampleInterval = std::chrono::seconds(1);

std::uint64_t size_of(const fs::path& p) {
  std::error_code ec;
  std::uint64_t n = fs::file_size(p, ec);
  return ec ? 0 : n;
}
}  // namespace

upload_task::upload_task(std::shared_ptr<ssh::sshClient> conn, std::vector<WalkEntry> local_paths,
                         std::shared_ptr<TaskObserver> observer)
    : Task("multi_upload", std::move(conn), std::move(observer)), local_paths_(std::move(local_paths)) {}

std::string upload_task::remote_folder(const fs::path& folder) const {
  std::string rel = path_utf8(folder.lexically_proximate(local_root_path_));
  for (char& c : rel)
    if (c == '\\') c = '/';
  if (rel == "." || rel.empty()) return remote_root_path_;
  return workspace::entry_path(remote_root_path_, rel);
}

void upload_task::set_roots(const fs::path& local_root, const std::string& remote_root) {
  local_root_path_ = local_root;
  remote_root_path_ = remote_root;
  children_.clear();
  items_.clear();
  total_size_ = 0;
  auto add = [&](const fs::path& local, const std::string& name, const std::string& remote) {
    items_[local] = children_.size();
    children_.push_back({local, name, remote, size_of(local)});
    total_size_ += children_.back().size;
  };
  for (const auto& e : local_paths_) {
    if (e.folder) {
      const std::string dir = remote_folder(e.path);
      for (const auto& f : e.files) add(e.path / workspace::utf8_path(f), f, workspace::entry_path(dir, f));
    } else {
      const std::string name = path_utf8(e.path.filename());
      add(e.path, name, workspace::entry_path(remote_root_path_, name));
    }
  }
}

const upload_task::Child& upload_task::child_of(const fs::path& local) const { return children_.at(items_.at(local)); }

void upload_task::start() {
  std::shared_ptr<ssh::Sftp> sftp;
  try {
    sftp = open_sftp();
  } catch (const std::exception& e) {
    // No SFTP session: "异常" and the error, without the reconnect question.
    failed(e.what(), "");
    return;
  }
  try {
    // The scheduler made the task running when it gave it its slot. A pause while the session
    // was opening stands: the row keeps "暂停" and the copy waits at the gate until resumed.
    RowUpdate running;
    running.status = std::string(status_text(Status::running));
    report_sample(running);
    wait_gate();
    last_callback_time_ = Clock::now();
    total_transferred_ = 0;
    total_transferring_ = 0;
    for (const auto& e : local_paths_) {
      if (!e.folder) {
        send_file(*sftp, child_of(e.path));
        continue;
      }
      // mkdir on an exec channel; an existing folder (or any other failure) is ignored, the
      // files then fail on their own.
      const std::string dir = remote_folder(e.path);
      if (dir != remote_root_path_) {
        try {
          conn()->recv("mkdir " + app::shell_quote(dir));
        } catch (const std::exception&) {
        }
      }
      for (const auto& f : e.files) send_file(*sftp, child_of(e.path / workspace::utf8_path(f)));
    }
    if (deleted()) throw ssh::Error(ssh::Error::Kind::cancelled, "The task was deleted");
    if (auto o = observer()) o->on_remote_changed(id());
    set_status(Status::finished);
    RowUpdate done;
    done.status = std::string(status_text(Status::finished));
    report(done);
    release_sftp();
  } catch (const std::exception& e) {
    failed(e.what(), "主机" + conn()->host.get() + "已断开，是否重连？");
  }
}

void upload_task::send_file(ssh::Sftp& sftp, const Child& child) {
  cur_total_size_ = child.size;
  cur_item_ = &child;
  const std::string key = path_utf8(child.local);
  if (child.size == 0) {
    wait_gate();
    sftp.open_file(child.remote, "w")->close();
    keep_upload_attributes(sftp, child.local, child.remote);
  } else {
    RowUpdate sending;
    sending.child = key;
    sending.status = "上传中";
    report(sending);
    sftp.put(key, child.remote, [this](std::uint64_t c, std::uint64_t t) { callback(c, t); },
             {0, stop_token(), 0, true});
    keep_upload_attributes(sftp, child.local, child.remote);
    total_transferred_ += child.size;
    cur_total_size_ = 0;
    RowUpdate host;
    host.speed = "";
    host.remaining = "";
    host.gauge = total_size_
                     ? one_decimal(100.0 * static_cast<double>(total_transferred_) / static_cast<double>(total_size_))
                     : 100.0;
    host.progress = percent_text(*host.gauge);
    report(host);
  }
  RowUpdate finished;
  finished.child = key;
  finished.status = std::string(status_text(Status::finished));
  finished.progress = "100%";
  report(finished);
}

void upload_task::callback(std::uint64_t current, std::uint64_t /*total*/) {
  wait_gate();
  const std::uint64_t cur = current + total_transferred_;
  auto now = Clock::now();
  if (now - last_callback_time_ < kSampleInterval) return;
  double secs = std::chrono::duration<double>(now - last_callback_time_).count();
  auto rate = static_cast<std::uint64_t>(static_cast<double>(cur - std::min(cur, total_transferring_)) / secs);
  last_callback_time_ = now;
  total_transferring_ = cur;
  RowUpdate host;
  host.speed = app::bytes2human(static_cast<std::int64_t>(rate)) + "/s";
  if (rate > 0)
    host.remaining = app::seconds2time(static_cast<std::int64_t>((total_size_ - std::min(total_size_, cur)) / rate));
  host.gauge = total_size_
                   ? one_decimal(100.0 * static_cast<double>(total_transferring_) / static_cast<double>(total_size_))
                   : 100.0;
  host.progress = percent_text(*host.gauge);
  report_sample(host);
  if (cur_item_) {
    RowUpdate child;
    child.child = path_utf8(cur_item_->local);
    child.progress = percent_text(
        cur_total_size_ ? one_decimal(100.0 * static_cast<double>(current) / static_cast<double>(cur_total_size_))
                        : 100.0);
    report(child);
  }
}

std::vector<std::shared_ptr<ssh::sshClient>> live_sessions(
    const std::vector<std::pair<std::string, std::shared_ptr<ssh::sshClient>>>& registry_snapshot) {
  std::vector<std::shared_ptr<ssh::sshClient>> live;
  for (const auto& [host, session] : registry_snapshot)
    if (session && session->linkok()) live.push_back(session);
  return live;
}

}  // namespace harbix::transfer
