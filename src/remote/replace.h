#pragma once
// Replacing a remote file with a local one so that the remote file is at every moment either
// its old or its new content: the upload goes to a temporary name beside it, which is then
// renamed over it. A link that drops or stalls midway leaves the old file as it was.
// Blocking; call from a worker thread (upload_replacing does).

#include <chrono>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>

#include "ssh/sftp.h"

namespace harbix::ssh {
class sshClient;
}

namespace harbix::remote {

// How the new content was put in place.
enum class ReplaceWay {
  posix_rename,       // posix-rename@openssh.com: one step, atomic
  rename,             // plain SFTP rename (nothing was there yet, or the server replaces)
  remove_and_rename,  // the server refuses to rename over a file: the old one is removed first
};

struct ReplaceOptions {
  ssh::Progress progress;
  std::stop_token stop;  // a requested stop ends the upload; nothing is renamed after it
  // Use the server's posix-rename@openssh.com when it has one (off: the fallbacks, for tests).
  bool posix_rename = true;
};

// Uploads `local` to "." + name + ".harbix-<random>.tmp" in the folder of `remote` (of its
// target when `remote` is a symbolic link, which then stays a link), gives it the old file's
// permissions (and owner, where the server allows), and renames it over the file. On failure
// the temporary file is removed when the session still can and the error is thrown
// (ssh::Error); the old file is untouched unless the fallback's second step failed, in which
// case the error names where the new content is.
ReplaceWay replace_remote_file(ssh::Sftp& sftp, const std::filesystem::path& local, const std::string& remote,
                               const ReplaceOptions& options = {});

// The editor's upload: replace_remote_file on a new SFTP session of `conn`, on a thread of its
// own, while the caller waits, at most `stall_limit` without progress (then the session is
// closed and the upload fails). Throws std::runtime_error with the error text.
ReplaceWay upload_replacing(std::shared_ptr<ssh::sshClient> conn, const std::filesystem::path& local,
                            const std::string& remote, std::chrono::milliseconds stall_limit);

}  // namespace harbix::remote
