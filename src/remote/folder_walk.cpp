#include "remote/folder_walk.h"

#include <system_error>

#include "remote/paths.h"
#include "ssh/error.h"
#include "ssh/sftp.h"

namespace harbix::remote {

namespace fs = std::filesystem;

namespace {

std::uint64_t size_of(const fs::path& p) {
  std::error_code ec;
  std::uint64_t n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

// Enters a local folder by its device and inode: false for a link back into one on the path.
bool enter_local(WalkGuard& guard, const fs::path& folder) {
  auto key = WalkGuard::local_key(folder);
  return guard.enter(key ? *key : "path:" + path_utf8(folder), path_utf8(folder));
}

void walk_folder(const fs::path& folder, std::vector<WalkEntry>& out, WalkGuard& guard) {
  if (!enter_local(guard, folder)) return;
  WalkEntry e{folder, true, {}, {}};
  std::vector<fs::path> subs;
  for (const auto& d : guard.entries(folder)) {
    if (!guard.count(path_utf8(folder))) break;
    std::error_code kind_ec;
    if (d.is_directory(kind_ec)) {
      e.dirs.push_back(path_utf8(d.path().filename()));
      subs.push_back(d.path());
    } else {
      e.files.push_back(path_utf8(d.path().filename()));
    }
  }
  out.push_back(std::move(e));
  for (const auto& s : subs)
    if (!guard.stopped()) walk_folder(s, out, guard);
  guard.leave();
}

fs::path named(const fs::path& p) { return p.has_filename() ? p : p.parent_path(); }

void expand_upload_into(const fs::path& f, const std::string& remote, const RemoteDirMaker& make_dir, WalkGuard& guard,
                        std::vector<FileJob>& jobs) {
  if (!enter_local(guard, f)) return;
  make_dir(remote);
  for (const auto& d : guard.entries(f)) {
    if (!guard.count(path_utf8(f))) break;
    std::error_code kind_ec;
    const std::string name = path_utf8(d.path().filename());
    if (d.is_directory(kind_ec))
      expand_upload_into(d.path(), entry_path(remote, name), make_dir, guard, jobs);
    else
      jobs.push_back({d.path(), entry_path(remote, name), size_of(d.path()), std::nullopt});
    if (guard.stopped()) break;
  }
  guard.leave();
}

// `real` is the folder's resolved path: a sub-folder's is its parent's plus its name, a
// link's is asked of the server.
void expand_download_into(ssh::Sftp& sftp, const std::string& remote_folder, const std::string& real,
                          const fs::path& local, WalkGuard& guard, std::vector<FileJob>& jobs) {
  if (!guard.enter(real, remote_folder)) return;
  std::error_code ec;
  fs::create_directories(local, ec);
  for (const auto& entry : sftp.listdir_attr(remote_folder)) {
    if (!guard.count(remote_folder)) break;
    const std::string remote = entry_path(remote_folder, entry.filename);
    ssh::sftp::Attributes a = entry.attrs;
    std::string sub_real = entry_path(real, entry.filename);
    if (a.is_link()) {
      try {
        a = sftp.stat(remote);
        if (a.is_dir()) sub_real = sftp.realpath(remote);
      } catch (const std::exception&) {
        continue;  // a dangling link has nothing to copy
      }
    }
    if (a.is_dir()) {
      if (auto sub = local_child(local, remote_name(remote)))
        expand_download_into(sftp, remote, sub_real, *sub, guard, jobs);
    } else if (auto job = download_job(remote, a.size, local,
                                       a.has(ssh::sftp::ATTR_ACMODTIME) ? std::optional(a.mtime) : std::nullopt)) {
      jobs.push_back(std::move(*job));
    }
    if (guard.stopped()) break;
  }
  guard.leave();
}

}  // namespace

std::vector<FileJob> expand_upload(const fs::path& folder, const std::string& remote_root,
                                   const RemoteDirMaker& make_dir, WalkGuard* guard) {
  WalkGuard own;
  const fs::path f = named(folder);
  std::vector<FileJob> jobs;
  expand_upload_into(f, entry_path(remote_root, path_utf8(f.filename())), make_dir, guard ? *guard : own, jobs);
  return jobs;
}

std::optional<FileJob> download_job(const std::string& remote_path, std::uint64_t size, const fs::path& local_root,
                                    std::optional<std::uint32_t> mtime) {
  auto local = local_child(local_root, remote_name(remote_path));
  if (!local) return std::nullopt;
  return FileJob{*local, remote_path, size, mtime};
}

std::vector<FileJob> expand_download(ssh::Sftp& sftp, const std::string& remote_folder, const fs::path& local_root,
                                     WalkGuard* guard) {
  WalkGuard own;
  std::vector<FileJob> jobs;
  auto local = local_child(local_root, remote_name(remote_folder));
  if (!local) return jobs;
  std::string real = remote_folder;
  try {
    real = sftp.realpath(remote_folder);
  } catch (const ssh::SftpError&) {
    // the path as given still tells the folders of this walk apart
  }
  expand_download_into(sftp, remote_folder, real, *local, guard ? *guard : own, jobs);
  return jobs;
}

std::vector<WalkEntry> walk_dropped(const std::vector<fs::path>& dropped, WalkGuard* guard) {
  WalkGuard own;
  std::vector<WalkEntry> out;
  for (const auto& p : dropped) {
    std::error_code ec;
    fs::path clean = named(p);
    if (fs::is_directory(clean, ec))
      walk_folder(clean, out, guard ? *guard : own);
    else
      out.push_back({clean, false, {}, {}});
  }
  return out;
}

}  // namespace harbix::remote
