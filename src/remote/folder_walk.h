#pragma once
// Folders turned into transfers: a dropped local folder into upload jobs (its remote folders
// made first), a remote folder into download jobs (its local folders made first), and the
// top-down walk that a multi-host upload sends. Blocking (the remote look-ups, the folders
// made): run them in a request of the pane (file_ops.h walk_upload, walk_download).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "remote/walk_guard.h"

namespace harbix::ssh {
class Sftp;
}

namespace harbix::remote {

// One file to copy: one single-file task.
struct FileJob {
  std::filesystem::path local;
  std::string remote;
  std::uint64_t size = 0;
  std::optional<std::uint32_t> mtime;  // a download's remote modification time, from the look-up
};

// Makes one remote folder; a failure is not reported (the files then fail on their own).
using RemoteDirMaker = std::function<void(const std::string& remote_dir)>;

// Every walk below sees each folder once on its path: a link back into a folder it is inside
// is skipped and noted in `guard`, and past guard's limit of entries the walk stops (noted).
// Without a guard, one of the default limit is used and its notes are dropped.

// Upload of the local folder `folder` into the remote folder `remote_root`: the remote folder
// remote_root + "/" + name is made, then each entry in listing order: a file becomes a job to
// that folder + "/" + its name, a sub-folder is expanded the same way.
std::vector<FileJob> expand_upload(const std::filesystem::path& folder, const std::string& remote_root,
                                   const RemoteDirMaker& make_dir, WalkGuard* guard = nullptr);

// Download of the remote folder `remote_folder` into the local folder `local_root`: the local
// folder local_root/name is made if missing, the remote folder listed (links followed), each
// sub-folder expanded, each file a job with the size of its look-up. Names the server sends
// that would lead outside their folder ("..", separators) are never used as local names.
std::vector<FileJob> expand_download(ssh::Sftp& sftp, const std::string& remote_folder,
                                     const std::filesystem::path& local_root, WalkGuard* guard = nullptr);

// The job for one dropped remote file into `local_root`; none for a name that is no file name.
std::optional<FileJob> download_job(const std::string& remote_path, std::uint64_t size,
                                    const std::filesystem::path& local_root,
                                    std::optional<std::uint32_t> mtime = std::nullopt);

// One entry of a multi-host upload: a dropped file, or a folder of the top-down walk with the
// names of its sub-folders and files.
struct WalkEntry {
  std::filesystem::path path;
  bool folder = false;
  std::vector<std::string> dirs;   // names (UTF-8)
  std::vector<std::string> files;  // names (UTF-8)
};

// Every dropped folder walked recursively top-down (the folder first, then its sub-folders,
// each with its own files), every dropped file as it is.
std::vector<WalkEntry> walk_dropped(const std::vector<std::filesystem::path>& dropped,
                                    WalkGuard* guard = nullptr);

}  // namespace harbix::remote
