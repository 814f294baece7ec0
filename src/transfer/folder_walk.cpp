#include "transfer/folder_walk.h"

#include <system_error>

#include "ssh/sftp.h"
#include "workspace/remote_paths.h"
#include "workspace/saved_name.h"

namespace harbix::transfer {

namespace fs = std::filesystem;
using workspace::entry_path;
using workspace::path_utf8;

namespace {

std::uint64_t size_of(const fs::path& p) {
  std::error_code ec;
  std::uint64_t n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

void walk_folder(const fs::path& folder, std::vector<WalkEntry>& out) {
  WalkEntry e{folder, true, {}, {}};
  std::vector<fs::path> subs;
  std::error_code ec;
  for (const auto& d : fs::directory_iterator(folder, ec)) {
    std::error_code kind_ec;
    if (d.is_directory(kind_ec)) {
      e.dirs.push_back(path_utf8(d.path().filename()));
      subs.push_back(d.path());
    } else {
      e.files.push_back(path_utf8(d.path().filename()));
    }
  }
  out.push_back(std::move(e));
  for (const auto& s : subs) walk_folder(s, out);
}

fs::path named(const fs::path& p) { return p.has_filename() ? p : p.parent_path(); }

}  // namespace

std::vector<FileJob> expand_upload(const fs::path& folder, const std::string& remote_root,
                                   const RemoteDirMaker& make_dir) {
  const fs::path f = named(folder);
  const std::string remote = entry_path(remote_root, path_utf8(f.filename()));
  make_dir(remote);
  std::vector<FileJob> jobs;
  std::error_code ec;
  for (const auto& d : fs::directory_iterator(f, ec)) {
    std::error_code kind_ec;
    if (d.is_directory(kind_ec)) {
      auto sub = expand_upload(d.path(), remote, make_dir);
      jobs.insert(jobs.end(), std::make_move_iterator(sub.begin()), std::make_move_iterator(sub.end()));
    } else {
      jobs.push_back({d.path(), entry_path(remote, path_utf8(d.path().filename())), size_of(d.path()), std::nullopt});
    }
  }
  return jobs;
}

std::optional<FileJob> download_job(const std::string& remote_path, std::uint64_t size, const fs::path& local_root,
                                    std::optional<std::uint32_t> mtime) {
  auto local = workspace::local_child(local_root, workspace::remote_name(remote_path));
  if (!local) return std::nullopt;
  return FileJob{*local, remote_path, size, mtime};
}

std::vector<FileJob> expand_download(ssh::Sftp& sftp, const std::string& remote_folder, const fs::path& local_root) {
  std::vector<FileJob> jobs;
  auto local = workspace::local_child(local_root, workspace::remote_name(remote_folder));
  if (!local) return jobs;
  std::error_code ec;
  fs::create_directories(*local, ec);
  for (const auto& entry : sftp.listdir_attr(remote_folder)) {
    const std::string remote = entry_path(remote_folder, entry.filename);
    ssh::sftp::Attributes a = entry.attrs;
    if (a.is_link()) {
      try {
        a = sftp.stat(remote);
      } catch (const std::exception&) {
        continue;  // a dangling link has nothing to copy
      }
    }
    if (a.is_dir()) {
      auto sub = expand_download(sftp, remote, *local);
      jobs.insert(jobs.end(), std::make_move_iterator(sub.begin()), std::make_move_iterator(sub.end()));
    } else if (auto job = download_job(remote, a.size, *local,
                                       a.has(ssh::sftp::ATTR_ACMODTIME) ? std::optional(a.mtime) : std::nullopt)) {
      jobs.push_back(std::move(*job));
    }
  }
  return jobs;
}

std::vector<WalkEntry> walk_dropped(const std::vector<fs::path>& dropped) {
  std::vector<WalkEntry> out;
  for (const auto& p : dropped) {
    std::error_code ec;
    fs::path clean = named(p);
    if (fs::is_directory(clean, ec))
      walk_folder(clean, out);
    else
      out.push_back({clean, false, {}, {}});
  }
  return out;
}

}  // namespace harbix::transfer
