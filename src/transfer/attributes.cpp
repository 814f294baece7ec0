#include "transfer/attributes.h"

#include <chrono>
#include <system_error>

#include "app/globals.h"
#include "app/logging.h"
#include "ssh/sftp.h"

namespace harbix::transfer {

namespace fs = std::filesystem;
namespace chr = std::chrono;

void keep_upload_attributes(ssh::Sftp& sftp, const fs::path& local, const std::string& remote) {
  if (!app::globals.keep_attributes.load()) return;
  std::error_code ec;
  const auto written = fs::last_write_time(local, ec);
  const auto status = fs::status(local, ec);
  if (ec) return;  // the file went away after its copy: nothing to take over
  ssh::sftp::Attributes a;
  a.flags = ssh::sftp::ATTR_ACMODTIME | ssh::sftp::ATTR_PERMISSIONS;
  const auto seconds = chr::duration_cast<chr::seconds>(chr::file_clock::to_sys(written).time_since_epoch()).count();
  a.atime = a.mtime = static_cast<std::uint32_t>(seconds < 0 ? 0 : seconds);
  a.permissions = static_cast<std::uint32_t>(status.permissions()) & 07777;
  try {
    sftp.setstat(remote, a);
  } catch (const std::exception& e) {
    app::logger()->warn("times and mode of {} not kept: {}", remote, e.what());
  }
}

void keep_download_time(ssh::Sftp& sftp, const std::string& remote, const fs::path& local) {
  if (!app::globals.keep_attributes.load()) return;
  try {
    const auto attrs = sftp.stat(remote);
    if (!attrs.has(ssh::sftp::ATTR_ACMODTIME)) return;
    const auto when = chr::file_clock::from_sys(chr::sys_seconds(chr::seconds(attrs.mtime)));
    std::error_code ec;
    fs::last_write_time(local, when, ec);
    if (ec) app::logger()->warn("time of {} not kept: {}", local.string(), ec.message());
  } catch (const std::exception& e) {
    app::logger()->warn("time of {} not kept: {}", remote, e.what());
  }
}

}  // namespace harbix::transfer
