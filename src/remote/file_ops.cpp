#include "remote/file_ops.h"

#include <stdexcept>

#include "app/globals.h"
#include "app/logging.h"
#include "app/text.h"
#include "app/validate.h"
#include "remote/paths.h"
#include "ssh/error.h"
#include "ssh/sftp.h"
#include "ssh/ssh_client.h"

namespace harbix::remote {
namespace {

namespace fs = std::filesystem;

// A command on its own channel, never longer than the request has left.
std::string run(const Session& conn, const std::string& command, const Context& context) {
  context.check();
  return conn->recv(command, context.remaining());
}

bool exists(ssh::Sftp& sftp, const std::string& path) {
  try {
    sftp.lstat(path);
    return true;
  } catch (const ssh::SftpError&) {
    return false;  // the server said no such entry (or no access): the name is free for us
  }
}

// The decimal count at the start of `wc -c` output ("" when none).
std::string count_of(const std::string& wc_output) {
  const std::size_t digits = wc_output.find_first_of("0123456789");
  if (digits == std::string::npos) return "";
  return wc_output.substr(digits, wc_output.find_first_not_of("0123456789", digits) - digits);
}

// The editor takes every file that `file` calls text of some kind (GBK comes out as "ISO-8859
// text") or empty, and decides about its encoding itself; only the rest is never read.
bool editor_may_take(std::string_view file_output, std::string_view path) {
  if (file_kind(file_output, path) != FileKind::unsupported) return true;
  std::string_view what = file_output;
  if (!path.empty() && file_output.starts_with(path) && file_output.substr(path.size()).starts_with(':'))
    what = file_output.substr(path.size() + 1);
  else if (auto colon = file_output.find(':'); colon != std::string_view::npos)
    what = file_output.substr(colon + 1);
  return what.find("text") != std::string_view::npos || what.find("empty") != std::string_view::npos;
}

}  // namespace

SftpSession open_browsing(const Session& conn, const Context& context) {
  context.check();
  if (!conn) throw std::runtime_error("连接异常");
  return conn->get_sftp();
}

std::string home_folder(const Session& conn, const Context& context) {
  return std::string(app::trim(run(conn, "pwd", context)));
}

SftpListing list_folder(ssh::Sftp& sftp, const std::string& folder, bool show_hidden, const Context& context) {
  context.check();
  SftpListing out;
  out.folder = folder;
  for (auto& e : sftp.listdir_attr(folder)) {
    if (!shown(e.filename, show_hidden)) continue;
    SftpEntry entry{e.filename, kind_of(e.attrs), e.attrs};
    if (e.attrs.is_link()) {
      context.check();
      const std::string path = entry_path(folder, e.filename);
      try {
        const auto target = sftp.stat(path);
        entry.kind = kind_of(e.attrs, &target);
      } catch (const ssh::SftpError& err) {
        out.broken_links.push_back(path + ": " + err.what());
        continue;
      }
    }
    out.entries.push_back(std::move(entry));
  }
  return out;
}

SftpListing change_folder(ssh::Sftp& sftp, const std::string& path, bool show_hidden, const Context& context) {
  context.check();
  std::string folder = path;
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // The listing comes first: a folder that cannot be listed leaves the session where it was.
  SftpListing listing = list_folder(sftp, folder, show_hidden, context);
  sftp.chdir(path);
  return listing;
}

std::vector<ListingRow> list_ls(const Session& conn, const std::string& dir, bool show_hidden, const Context& context) {
  return parse_listing(run(conn, listing_command(dir, show_hidden), context));
}

ssh::sftp::Attributes stat_path(ssh::Sftp& sftp, const std::string& path, const Context& context) {
  context.check();
  return sftp.stat(path);
}

std::string make_entry(ssh::Sftp& sftp, const std::string& wanted, bool folder, const Context& context) {
  const std::string path = free_name(wanted, [&](const std::string& p) {
    context.check();
    return exists(sftp, p);
  });
  context.check();
  if (folder)
    sftp.mkdir(path);
  else
    sftp.open_file(path, "x")->close();  // never over a file that came into being meanwhile
  return path;
}

std::string rename_entry(ssh::Sftp& sftp, const std::string& from, const std::string& wanted, const Context& context) {
  const std::string target = free_name(wanted, [&](const std::string& p) {
    context.check();
    return exists(sftp, p);
  });
  context.check();
  sftp.rename(from, target);
  return target;
}

void make_folder_ls(const Session& conn, const std::string& path, const Context& context) {
  run(conn, mkdir_command(path), context);
}

void move_ls(const Session& conn, const std::string& from, const std::string& to, const Context& context) {
  run(conn, move_command(from, to), context);
}

std::vector<std::string> delete_entries(const Session& conn, ssh::Sftp* sftp, const std::vector<DeleteItem>& items,
                                        const Context& context) {
  std::vector<std::string> failures;
  for (const auto& item : items) {
    try {
      if (item.folder || !sftp)
        run(conn, remove_command(item.path), context);
      else
        sftp->remove(item.path);
    } catch (const ssh::Error& e) {
      // A link that stalls or drops fails every later item the same way: say it once.
      if (e.kind() == ssh::Error::Kind::timeout || e.kind() == ssh::Error::Kind::lost ||
          e.kind() == ssh::Error::Kind::closed || e.kind() == ssh::Error::Kind::cancelled)
        throw;
      failures.push_back(e.what());
    }
  }
  return failures;
}

std::string read_mode(const Session& conn, const std::string& path, const Context& context) {
  return mode_string(run(conn, mode_command(path), context)).value_or("");
}

void set_mode(const Session& conn, const std::string& digits, const std::string& path, const Context& context) {
  const auto command = chmod_command(digits, path);
  if (!command) throw std::runtime_error("权限须为三位八进制数字：" + digits);
  run(conn, *command, context);
}

EditorFile read_for_editor(const Session& conn, const std::string& path, const Context& context) {
  EditorFile out;
  out.file_output = run(conn, file_command(path), context);
  if (!editor_may_take(out.file_output, path)) return out;
  out.text = true;
  out.bytes = run(conn, cat_command(path), context);
  // A read cut short must never reach an editor whose save would shorten the file.
  if (count_of(run(conn, "wc -c < " + app::shell_quote(path), context)) != std::to_string(out.bytes.size()))
    throw std::runtime_error("读取文件不完整：" + path);
  return out;
}

SaveResult write_back(const Session& conn, const std::string& bytes, const std::string& remote_path,
                      const Context& context, const fs::path& tmp_folder) {
  context.check();
  const std::string origin = conn ? conn->host.get() + ":" + conn->port.text() : std::string();
  const int seconds = app::globals.timeout.load();
  const std::chrono::milliseconds stall = std::chrono::seconds(seconds > 0 ? seconds : 10);
  return save_remote_copy(
      bytes, origin, remote_path,
      [&](const fs::path& local, const std::string& remote) {
        if (!conn) throw std::runtime_error("no session");
        upload_replacing(conn, local, remote, stall);
      },
      tmp_folder);
}

std::vector<FileJob> walk_upload(ssh::Sftp& sftp, const fs::path& folder, const std::string& remote_root,
                                 WalkGuard& guard, const Context& context) {
  guard.stop_on(context.stop());
  auto jobs = expand_upload(
      folder, remote_root,
      [&](const std::string& dir) {
        context.check();
        try {
          sftp.mkdir(dir);
        } catch (const ssh::SftpError& e) {
          // Most often the folder exists; its files then fail on their own if they must.
          app::logger()->debug("{}: {}", dir, e.what());
        }
      },
      &guard);
  context.check();
  return jobs;
}

std::vector<FileJob> walk_download(ssh::Sftp& sftp, const std::string& remote_path, const fs::path& local_root,
                                   WalkGuard& guard, const Context& context) {
  guard.stop_on(context.stop());
  const auto attrs = stat_path(sftp, remote_path, context);  // links followed
  std::vector<FileJob> jobs;
  if (attrs.is_dir())
    jobs = expand_download(sftp, remote_path, local_root, &guard);
  else if (auto job = download_job(remote_path, attrs.size, local_root, attrs.mtime))
    jobs.push_back(std::move(*job));
  context.check();
  return jobs;
}

}  // namespace harbix::remote
