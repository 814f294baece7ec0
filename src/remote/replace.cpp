#include "remote/replace.h"

#include <mutex>
#include <optional>
#include <random>

#include "ssh/error.h"
#include "ssh/ssh_client.h"
#include "remote/bounded_run.h"

namespace harbix::remote {
namespace {

using ssh::sftp::Attributes;

// "<folder>/.<name>.harbix-<8 hex>.tmp": in the same folder, so the rename stays on one file
// system and is a single step; hidden, and named so that a leftover (a link lost for good
// midway) is recognisable.
std::string temp_beside(const std::string& target) {
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  if (name.size() > 200) {  // the suffix must still fit into a file name (255 bytes)
    std::size_t end = 200;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    name.resize(end);
  }
  std::random_device random;
  const auto tag = static_cast<unsigned long>(random()) & 0xFFFFFFFFul;
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08lx", tag);
  return folder + "." + name + ".harbix-" + hex + ".tmp";
}

}  // namespace

ReplaceWay replace_remote_file(ssh::Sftp& sftp, const std::filesystem::path& local, const std::string& remote,
                               const ReplaceOptions& options) {
  std::optional<Attributes> old;
  const std::string target = ssh::replaced_file(sftp, remote, old);
  if (old && old->is_dir()) throw ssh::SftpError(ssh::sftp::FX_FAILURE, "Is a directory", target);
  const std::string temp = temp_beside(target);
  auto discard = [&] {
    if (sftp.is_closed()) return;
    try {
      sftp.remove(temp);
    } catch (const ssh::Error&) {
    }
  };
  auto check_stop = [&] {
    if (options.stop.stop_requested()) throw ssh::Error(ssh::Error::Kind::cancelled, "The transfer was cancelled");
  };

  try {
    ssh::TransferOptions transfer;
    transfer.stop = options.stop;
    sftp.put(local.string(), temp, options.progress, transfer);
    if (old) ssh::keep_attributes(sftp, temp, *old);
    check_stop();
    if (options.posix_rename && sftp.has_extension("posix-rename@openssh.com")) {
      sftp.posix_rename(temp, target);
      return ReplaceWay::posix_rename;
    }
    try {
      sftp.rename(temp, target);
      return ReplaceWay::rename;
    } catch (const ssh::SftpError&) {
      if (!old) throw;
    }
    // SFTP version 3 leaves renaming over an existing file to the server, and OpenSSH
    // refuses it: the old file has to go first, which leaves a moment without it.
    check_stop();
    sftp.remove(target);
  } catch (...) {
    discard();
    throw;
  }
  try {
    sftp.rename(temp, target);
  } catch (const ssh::SftpError& e) {
    throw ssh::SftpError(e.status(), e.server_text() + " (the new content is in " + temp + ")", target);
  }
  return ReplaceWay::remove_and_rename;
}

ReplaceWay upload_replacing(std::shared_ptr<ssh::sshClient> conn, const std::filesystem::path& local,
                            const std::string& remote, std::chrono::milliseconds stall_limit) {
  // The session the upload uses, so that the waiting thread can close it when it stalls.
  struct Slot {
    std::mutex mutex;
    std::shared_ptr<ssh::Sftp> sftp;
    bool closed = false;
  };
  auto slot = std::make_shared<Slot>();
  auto way = std::make_shared<ReplaceWay>(ReplaceWay::rename);
  // From the upload's own thread; everything it uses is shared with it, since a stalled
  // upload may outlive the wait.
  BoundedWork work = [conn, local, remote, slot, way](const std::function<void()>& progress, std::stop_token stop) {
    std::shared_ptr<ssh::Sftp> sftp = conn->get_sftp();
    {
      std::lock_guard lock(slot->mutex);
      if (slot->closed) sftp->close();
      slot->sftp = sftp;
    }
    progress();
    ReplaceOptions options;
    options.stop = stop;
    options.progress = [&progress](std::uint64_t, std::uint64_t) { progress(); };
    try {
      *way = replace_remote_file(*sftp, local, remote, options);
    } catch (...) {
      sftp->close();
      throw;
    }
    sftp->close();
  };
  const std::string error = run_bounded(std::move(work), {stall_limit}, [slot] {
    std::lock_guard lock(slot->mutex);
    slot->closed = true;
    if (slot->sftp) slot->sftp->close();
  });
  if (!error.empty()) throw std::runtime_error(error);
  return *way;
}

}  // namespace harbix::remote
