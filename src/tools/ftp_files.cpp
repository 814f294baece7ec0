// The session's commands on names: folders, deletion, renaming, sizes, times and modes.
#include <system_error>

#include "tools/ftp_path.h"
#include "tools/ftp_session.h"

namespace harbix::tools::detail {

namespace fs = std::filesystem;

void Session::on_cwd(const std::string& arg) {
  if (!allowed('e')) return;
  auto t = target(arg);
  if (!t) return;
  std::error_code ec;
  if (!fs::is_directory(t->real, ec)) return reply("550 Failed to change directory.");
  cwd_ = t->vpath;
  reply("250 Directory successfully changed.");
}

void Session::on_mkd(const std::string& arg) {
  if (!allowed('m')) return;
  auto t = target(arg);
  if (!t) return;
  std::error_code ec;
  if (!fs::create_directory(t->real, ec) || ec) return reply("550 Create directory operation failed.");
  reply(quoted_path_reply(257, wire(t->vpath), "created."));
}

void Session::on_rmd(const std::string& arg) {
  if (!allowed('d')) return;
  auto t = target(arg);
  if (!t) return;
  std::error_code ec;
  if (t->vpath == "/" || fs::is_symlink(t->real, ec) || !fs::is_directory(t->real, ec) || !fs::remove(t->real, ec) ||
      ec)
    return reply("550 Remove directory operation failed.");
  reply("250 Remove directory operation successful.");
}

void Session::on_dele(const std::string& arg) {
  if (!allowed('d')) return;
  auto t = target(arg);
  if (!t) return;
  std::error_code ec;
  if (fs::is_directory(t->real, ec) || !fs::remove(t->real, ec) || ec) return reply("550 Delete operation failed.");
  reply("250 Delete operation successful.");
}

void Session::on_rnfr(const std::string& arg) {
  if (!allowed('f')) return;
  auto t = target(arg);
  if (!t) return;
  std::error_code ec;
  if (t->vpath == "/" || !fs::exists(fs::symlink_status(t->real, ec))) {
    rename_from_.reset();
    return reply("550 RNFR command failed.");
  }
  rename_from_ = t->real;
  reply("350 Ready for RNTO.");
}

void Session::on_rnto(const std::string& arg) {
  if (!rename_from_) return reply("503 RNFR required first.");
  auto from = *rename_from_;
  rename_from_.reset();
  if (!allowed('f')) return;
  auto t = target(arg);
  if (!t) return;
  std::error_code ec;
  if (t->vpath == "/") return reply("550 Rename failed.");
  fs::rename(from, t->real, ec);
  if (ec) return reply("550 Rename failed.");
  reply("250 Rename successful.");
}

void Session::on_size(const std::string& arg) {
  if (!allowed('l')) return;
  auto t = target(arg);
  if (!t) return;
  std::error_code ec;
  if (!fs::is_regular_file(t->real, ec)) return reply("550 Could not get file size.");
  auto size = fs::file_size(t->real, ec);
  if (ec) return reply("550 Could not get file size.");
  reply("213 " + std::to_string(size));
}

void Session::on_mdtm(const std::string& arg) {
  if (!allowed('l')) return;
  auto t = target(arg);
  if (!t) return;
  std::error_code ec;
  auto when = fs::last_write_time(t->real, ec);
  if (ec || !fs::is_regular_file(t->real, ec)) return reply("550 Could not get file modification time.");
  reply("213 " + ftp_time(file_time(when)));
}

void Session::on_site(const std::string& arg) {
  auto chmod = parse_site_chmod(arg);
  if (!chmod) return reply("501 SITE command not understood; SITE CHMOD <mode> <file> is.");
  if (!allowed('M')) return;
  auto t = target(chmod->path);
  if (!t) return;
  std::error_code ec;
  if (t->vpath == "/" || !fs::exists(t->real, ec)) return reply("550 SITE CHMOD command failed.");
  fs::permissions(t->real, static_cast<fs::perms>(chmod->mode & 07777), fs::perm_options::replace, ec);
  if (ec) return reply("550 SITE CHMOD command failed.");
  reply("200 SITE CHMOD command ok.");
}

}  // namespace harbix::tools::detail
