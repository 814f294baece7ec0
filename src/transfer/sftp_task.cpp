#include "transfer/sftp_task.h"

#include <system_error>

#include "app/utils.h"
#include "transfer/attributes.h"
#include "platform/file.h"
#include "ssh/error.h"
#include "ssh/sftp.h"
#include "ssh/ssh_client.h"

namespace harbix::transfer {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// How much of what a restarted download already has is compared with the host first.
constexpr std::uint64_t kCheckTail = 64u << 10;
constexpr auto kSampleInterval = std::chrono::seconds(1);
constexpr std::string_view kLostQuestion = "连接已断开，是否重连？";

std::string path_text(const fs::path& p) {
  std::u8string s = p.u8string();
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

fs::path path_of(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

}  // namespace

sftp_task::sftp_task(std::string type, std::shared_ptr<ssh::sshClient> conn, fs::path local_path,
                     std::string remote_path, std::uint64_t total_size, std::shared_ptr<TaskObserver> observer,
                     std::optional<std::uint32_t> remote_mtime)
    : Task(std::move(type), std::move(conn), std::move(observer)),
      local_path_(std::move(local_path)),
      remote_path_(std::move(remote_path)),
      total_size_(total_size),
      remote_mtime_(remote_mtime) {}

void sftp_task::start() {
  try {
    auto sftp = open_sftp();
    last_callback_time_ = Clock::now();
    transfer_rate_ = "0B";
    reported_full_ = false;
    resumed_from_ = 0;
    if (type() == "download") {
      if (transferred_ == 0)
        download(*sftp);
      else
        resume_download(*sftp);
      keep_download_time(*sftp, remote_path_, local_path_);
    } else {
      transferred_ = 0;  // an upload always sends the whole file again
      progress_ = 0;
      wrote_remote_ = true;
      sftp->put(path_text(local_path_), remote_path_, [this](std::uint64_t c, std::uint64_t t) { callback(c, t); },
                {0, stop_token(), 0, true});
      keep_upload_attributes(*sftp, local_path_, remote_path_);
      if (auto o = observer()) o->on_remote_changed(id());
    }
    if (deleted()) throw ssh::Error(ssh::Error::Kind::cancelled, "The task was deleted");
    set_status(Status::finished);
    finish_row();
    release_sftp();
  } catch (const std::exception& e) {
    failed(e.what(), std::string(kLostQuestion));
  }
}

void sftp_task::download(ssh::Sftp& sftp) {
  wrote_local_ = true;
  sftp.get(remote_path_, path_text(local_path_), [this](std::uint64_t c, std::uint64_t t) { callback(c, t); },
           {0, stop_token(), 0, true});
}

fs::path sftp_task::partial_file() const { return path_of(ssh::partial_path(path_text(local_path_))); }

// The last bytes before `from` of the partial file, against the same range on the host: a
// file rewritten at the same size within the same second, or on a server without times, is
// told apart by its content.
bool sftp_task::tail_matches(ssh::Sftp& sftp, std::uint64_t from) const {
  const std::uint64_t begin = from - std::min(from, kCheckTail);
  const auto len = static_cast<std::size_t>(from - begin);
  std::string here(len, '\0');
  try {
    platform::File local(path_text(partial_file()), platform::File::Mode::read);
    if (local.read_at(here.data(), len, begin) != len) return false;
  } catch (const platform::FileError&) {
    return false;
  }
  auto remote = sftp.open_file(remote_path_, "r");
  remote->seek(begin);
  std::string there = remote->read(len);
  remote->close();
  return there == here;
}

// A restart after a failure: only when the remote file is still the one that was being
// copied (the size and, when known, the modification time the task was made with, not
// shorter than what arrived, the same bytes just before the count) and the partial file still
// holds what arrived does the copy continue; otherwise a spliced file would result.
void sftp_task::resume_download(ssh::Sftp& sftp) {
  const std::uint64_t from = transferred_;
  const ssh::sftp::Attributes attrs = sftp.stat(remote_path_);
  const std::uint64_t size = attrs.size;
  const bool rewritten = remote_mtime_ && attrs.has(ssh::sftp::ATTR_ACMODTIME) && attrs.mtime != *remote_mtime_;
  std::error_code ec;
  const std::uint64_t local_size = fs::file_size(partial_file(), ec);
  if (size < from || size != total_size_ || rewritten || ec || local_size < from || !tail_matches(sftp, from)) {
    transferred_ = 0;
    if (attrs.has(ssh::sftp::ATTR_ACMODTIME)) remote_mtime_ = attrs.mtime;
    if (size != total_size_) {
      total_size_ = size;
      RowUpdate u;
      u.total = app::bytes2human(static_cast<std::int64_t>(size));
      report(u);
    }
    download(sftp);
    return;
  }
  resumed_from_ = from;
  wrote_local_ = true;
  sftp.get(remote_path_, path_text(local_path_), [this](std::uint64_t c, std::uint64_t t) { callback(c, t); },
           {from, stop_token(), 0, true});
}

void sftp_task::callback(std::uint64_t current, std::uint64_t total) {
  wait_gate();
  // A file that changed size between the task's making and its start is measured as it is.
  if (transferred_ == 0 && total != total_size_ && total > 0 && current <= total) {
    total_size_ = total;
    RowUpdate u;
    u.total = app::bytes2human(static_cast<std::int64_t>(total));
    report(u);
  }
  const std::uint64_t size = total_size_;
  progress_ = size ? one_decimal(100.0 * static_cast<double>(current) / static_cast<double>(size)) : 100.0;
  auto now = Clock::now();
  if (progress_ < 100.0 && now - last_callback_time_ >= kSampleInterval) {
    double secs = std::chrono::duration<double>(now - last_callback_time_).count();
    double rate = static_cast<double>(current - std::min<std::uint64_t>(current, transferred_)) / secs;
    last_callback_time_ = now;
    transferred_ = current;
    transfer_rate_ = app::bytes2human(rate) + "/s";
    RowUpdate u;
    u.gauge = progress_.load();
    u.progress = percent_text(progress_);
    u.speed = transfer_rate_;
    if (rate > 0)
      u.remaining =
          app::seconds2time(static_cast<std::int64_t>(static_cast<double>(size - std::min(size, current)) / rate));
    report_sample(u);
  } else if (progress_ >= 100.0) {
    finish_row();
  }
}

void sftp_task::finish_row() {
  if (reported_full_) return;
  reported_full_ = true;
  progress_ = 100.0;
  RowUpdate u;
  u.status = std::string(status_text(Status::finished));
  u.gauge = 100.0;
  u.progress = "100%";
  u.speed = "";
  u.remaining = "";
  report(u);
}

// Only the partial file: the target is the engineer's file as it was before the task. An
// upload's is on the host, removed on a worker of its own (this may be the GUI thread).
void sftp_task::discard_leftovers() {
  if (type() == "download") {
    if (!wrote_local_) return;
    std::error_code ec;
    fs::remove(partial_file(), ec);
    return;
  }
  if (!wrote_remote_) return;
  app::new_thread([conn = conn(), remote = remote_path_] {
    try {
      auto sftp = conn->get_sftp();
      auto remove_beside = [&](const std::string& target) {
        try {
          sftp->remove(ssh::partial_path(target));
        } catch (const ssh::SftpError&) {
        }
      };
      remove_beside(remote);
      try {
        remove_beside(sftp->realpath(remote));  // the target was reached through a link
      } catch (const ssh::SftpError&) {
      }
      sftp->close();
    } catch (const std::exception&) {
      // the session is gone: the partial file stays beside the target, recognisable by its name
    }
  });
}

}  // namespace harbix::transfer
