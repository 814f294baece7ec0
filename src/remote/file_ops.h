#pragma once
// The remote file work of the file panes, as jobs for PaneRequests: each blocks its worker
// thread, ends at the deadlines of the SSH layer (SFTP requests and commands: the configured
// timeout; commands here at most the request's time left), looks at its Context between
// steps, and throws ssh::Error (or std::runtime_error) with the text the user sees.
// Paths are plain remote text; every one that reaches a command is quoted by app::shell_quote.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "remote/folder_walk.h"
#include "remote/listing.h"
#include "remote/replace.h"
#include "remote/requests.h"
#include "remote/save.h"
#include "remote/sftp_listing.h"
#include "remote/walk_guard.h"

namespace harbix::ssh {
class Sftp;
class sshClient;
}  // namespace harbix::ssh

namespace harbix::remote {

using Session = std::shared_ptr<ssh::sshClient>;
using SftpSession = std::shared_ptr<ssh::Sftp>;

// ---- a session's browsing SFTP session and home folder ----

// A new SFTP session on `conn` (the caller closes it): a dead session fails at once with
// "连接异常" rather than trying.
SftpSession open_browsing(const Session& conn, const Context& context);
// The login folder: "pwd", trimmed.
std::string home_folder(const Session& conn, const Context& context);

// ---- listings ----

// The SFTP form: the entries of `folder` (hidden ones only with `show_hidden`), each link
// looked up through to its target (one stat per link; a link whose target is gone is left out
// and named in broken_links).
SftpListing list_folder(ssh::Sftp& sftp, const std::string& folder, bool show_hidden, const Context& context);
// Changes the SFTP session's current folder to `path` and lists it: the listing's folder is
// `path` without one trailing "/" (unless it is "/"). A failed chdir changes nothing.
SftpListing change_folder(ssh::Sftp& sftp, const std::string& path, bool show_hidden, const Context& context);
// The `ls -hlL` form of the file browser, in its order.
std::vector<ListingRow> list_ls(const Session& conn, const std::string& dir, bool show_hidden, const Context& context);

// ---- entries ----

ssh::sftp::Attributes stat_path(ssh::Sftp& sftp, const std::string& path, const Context& context);
// A new folder (or empty file) at the first free name of `wanted` (wanted, wanted_1, ...):
// its path.
std::string make_entry(ssh::Sftp& sftp, const std::string& wanted, bool folder, const Context& context);
// `from` renamed to the first free name of `wanted`: the final path.
std::string rename_entry(ssh::Sftp& sftp, const std::string& from, const std::string& wanted, const Context& context);

// The file browser's forms, as commands on the session (their error output is ignored, as
// the browser's listing shows the result).
void make_folder_ls(const Session& conn, const std::string& path, const Context& context);
void move_ls(const Session& conn, const std::string& from, const std::string& to, const Context& context);

struct DeleteItem {
  std::string path;
  bool folder = false;  // folders (and links to them) go with "rm -rf", files over SFTP
};
// Every item in turn; the failures' texts (one per item that failed), after the whole list.
// Without an SFTP session every item goes with "rm -rf".
std::vector<std::string> delete_entries(const Session& conn, ssh::Sftp* sftp, const std::vector<DeleteItem>& items,
                                        const Context& context);

// The nine mode characters of `path` ("ls -dlL"); "" when the output had none.
std::string read_mode(const Session& conn, const std::string& path, const Context& context);
// "chmod -R" with three octal digits; other digits throw.
void set_mode(const Session& conn, const std::string& digits, const std::string& path, const Context& context);

// ---- the editor ----

struct EditorFile {
  std::string file_output;  // what `file` said: the caller decides whether it is text
  std::string bytes;        // the whole file, byte for byte
  bool text = false;        // `file` calls it text (or empty); bytes is empty otherwise
};
// `file`, then (for text) `cat` and `wc -c`: a read cut short (the count differs) throws
// "读取文件不完整：path", so that no editor ever opens on a part of a file.
EditorFile read_for_editor(const Session& conn, const std::string& path, const Context& context);
// The editor's save: `bytes` into the copy under `tmp_folder`, uploaded beside the file and
// renamed over it; the copy stays when the upload fails (SaveResult says where).
SaveResult write_back(const Session& conn, const std::string& bytes, const std::string& remote_path,
                      const Context& context, const std::filesystem::path& tmp_folder = "data/tmp");

// ---- the folder walks of drops (the guard notes skipped links and stops at its limit or at
// the request's stop) ----

// A dropped local folder into the remote folder `remote_root`, its remote folders made over
// `sftp` (a folder that cannot be made, most often one that exists, is not an error).
std::vector<FileJob> walk_upload(ssh::Sftp& sftp, const std::filesystem::path& folder, const std::string& remote_root,
                                 WalkGuard& guard, const Context& context);
// A dropped remote path into the local folder `local_root`: a folder walked, a file one job.
std::vector<FileJob> walk_download(ssh::Sftp& sftp, const std::string& remote_path,
                                   const std::filesystem::path& local_root, WalkGuard& guard, const Context& context);

}  // namespace harbix::remote
