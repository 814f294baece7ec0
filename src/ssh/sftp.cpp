#include "ssh/sftp.h"

#include <algorithm>
#include <map>

#include "ssh/error.h"
#include "ssh/sftp_lane.h"
#include "ssh/transport.h"

namespace harbix::ssh {

using sftp::Attributes;
using sftp::Lane;
using sftp::Reader;
using sftp::Writer;
using sftp::throw_status;
using sftp::unexpected;

namespace {

// Largest read and write we ask for, whatever the server allows.
constexpr std::uint64_t kMaxRequest = 256 * 1024;

}  // namespace

Sftp::Sftp(sftp::LinkOpener opener) : opener_(std::move(opener)) {}

Sftp::~Sftp() { close(); }

std::shared_ptr<Sftp> Sftp::open(std::shared_ptr<Transport> transport) {
  const std::chrono::milliseconds limit = transport->request_timeout();
  return open(sftp::channel_links(std::move(transport)), limit);
}

std::shared_ptr<Sftp> Sftp::open(sftp::LinkOpener opener, std::chrono::milliseconds timeout) {
  std::shared_ptr<Sftp> s(new Sftp(std::move(opener)));
  s->timeout_ = timeout;
  s->main_ = s->new_lane();
  // OpenSSH tells its limits; anything larger than they allow would be cut short.
  Lane& lane = *s->main_;
  if (s->extensions_.count("limits@openssh.com")) {
    std::uint32_t id = lane.id();
    lane.send(Writer(sftp::FXP_EXTENDED, id).string("limits@openssh.com").finish());
    sftp::Packet p = lane.wait(s->closed_, s->timeout_);
    if (p.type == sftp::FXP_EXTENDED_REPLY) {
      Reader r(p.body);
      r.u64();  // packet length
      std::uint64_t max_read = r.u64(), max_write = r.u64();
      if (max_read) s->read_size_ = static_cast<std::uint32_t>(std::min(max_read, kMaxRequest));
      if (max_write) s->write_size_ = static_cast<std::uint32_t>(std::min(max_write, kMaxRequest));
    }
  }
  return s;
}

std::unique_ptr<Lane> Sftp::new_lane() {
  auto lane = std::make_unique<Lane>();
  lane->link = opener_();
  {
    std::lock_guard lock(lanes_mutex_);
    lanes_.push_back(lane.get());
  }
  try {
    if (closed_) throw Error(Error::Kind::closed, "The SFTP session is closed");
    lane->send(Writer::init(3).finish());
    sftp::Packet p = lane->wait(closed_, timeout_);
    if (p.type != sftp::FXP_VERSION) unexpected(p.type);
    if (!main_) {
      version_ = p.id;
      Reader r(p.body);
      while (r.left() > 0) {
        std::string name(r.string());
        extensions_[name] = std::string(r.string());
      }
    }
  } catch (...) {
    forget_lane(lane.get());
    throw;
  }
  return lane;
}

void Sftp::forget_lane(Lane* lane) {
  std::lock_guard lock(lanes_mutex_);
  lanes_.erase(std::remove(lanes_.begin(), lanes_.end(), lane), lanes_.end());
}

void Sftp::close() {
  if (closed_.exchange(true)) return;
  std::lock_guard lock(lanes_mutex_);
  for (Lane* lane : lanes_) lane->link->close();
}

void Sftp::check_usable() const {
  if (closed_) throw Error(Error::Kind::closed, "The SFTP session is closed");
}

// ---- one request, one reply -----------------------------------------------------------

Sftp::Reply Sftp::call(Lane& lane, std::string packet, std::uint32_t id) {
  check_usable();
  lane.send(std::move(packet));
  sftp::Packet p = lane.wait(closed_, timeout_);
  if (p.id != id) throw Error(Error::Kind::protocol, "SFTP reply for an unknown request " + std::to_string(p.id));
  return {p.type, std::string(p.body)};
}

void Sftp::expect_ok(Lane& lane, std::string packet, std::uint32_t id, const std::string& path) {
  Reply r = call(lane, std::move(packet), id);
  if (r.type != sftp::FXP_STATUS) unexpected(r.type);
  if (sftp::parse_status(r.body).code != sftp::FX_OK) throw_status(r.body, path);
}

std::string Sftp::expect_handle(Lane& lane, std::string packet, std::uint32_t id, const std::string& path) {
  Reply r = call(lane, std::move(packet), id);
  if (r.type == sftp::FXP_STATUS) throw_status(r.body, path);
  if (r.type != sftp::FXP_HANDLE) unexpected(r.type);
  Reader rd(r.body);
  return std::string(rd.string());
}

Attributes Sftp::expect_attrs(Lane& lane, std::string packet, std::uint32_t id, const std::string& path) {
  Reply r = call(lane, std::move(packet), id);
  if (r.type == sftp::FXP_STATUS) throw_status(r.body, path);
  if (r.type != sftp::FXP_ATTRS) unexpected(r.type);
  Reader rd(r.body);
  return rd.attrs();
}

std::string Sftp::first_name(std::string packet, std::uint32_t id, const std::string& path) {
  Reply r = call(*main_, std::move(packet), id);
  if (r.type == sftp::FXP_STATUS) throw_status(r.body, path);
  if (r.type != sftp::FXP_NAME) unexpected(r.type);
  Reader rd(r.body);
  auto names = rd.names();
  if (names.empty()) throw Error(Error::Kind::protocol, "SFTP name reply without a name");
  return names.front().filename;
}

void Sftp::close_handle(Lane& lane, const std::string& handle, bool wait) {
  std::uint32_t id = lane.id();
  std::string packet = Writer(sftp::FXP_CLOSE, id).string(handle).finish();
  if (wait) return expect_ok(lane, std::move(packet), id, "");
  lane.forgotten.insert(id);
  lane.send(std::move(packet));
}

std::string Sftp::open_handle(Lane& lane, const std::string& path, std::uint32_t flags, const Attributes& attrs) {
  std::uint32_t id = lane.id();
  return expect_handle(lane, Writer(sftp::FXP_OPEN, id).string(path).u32(flags).attrs(attrs).finish(), id, path);
}

// ---- paths ----------------------------------------------------------------------------

std::string Sftp::resolve(const std::string& path) const {
  std::lock_guard lock(cwd_mutex_);
  if (!cwd_ || (!path.empty() && path[0] == '/')) return path.empty() ? "." : path;
  if (path.empty() || path == ".") return *cwd_;
  return *cwd_ == "/" ? "/" + path : *cwd_ + "/" + path;
}

void Sftp::chdir(const std::optional<std::string>& path) {
  std::lock_guard op(op_mutex_);
  if (!path) {
    std::lock_guard lock(cwd_mutex_);
    cwd_.reset();
    return;
  }
  std::string target = realpath(*path);
  if (!stat(target).is_dir()) throw SftpError(sftp::FX_FAILURE, "Not a directory", target);
  std::lock_guard lock(cwd_mutex_);
  cwd_ = target;
}

std::optional<std::string> Sftp::getcwd() const {
  std::lock_guard lock(cwd_mutex_);
  return cwd_;
}

std::string Sftp::realpath(const std::string& path) {
  std::lock_guard op(op_mutex_);
  std::string p = resolve(path);
  std::uint32_t id = main_->id();
  return first_name(Writer(sftp::FXP_REALPATH, id).string(p).finish(), id, p);
}

Attributes Sftp::stat(const std::string& path) {
  std::lock_guard op(op_mutex_);
  std::string p = resolve(path);
  std::uint32_t id = main_->id();
  return expect_attrs(*main_, Writer(sftp::FXP_STAT, id).string(p).finish(), id, p);
}

Attributes Sftp::lstat(const std::string& path) {
  std::lock_guard op(op_mutex_);
  std::string p = resolve(path);
  std::uint32_t id = main_->id();
  return expect_attrs(*main_, Writer(sftp::FXP_LSTAT, id).string(p).finish(), id, p);
}

void Sftp::setstat(const std::string& path, const Attributes& attrs) {
  std::lock_guard op(op_mutex_);
  std::string p = resolve(path);
  std::uint32_t id = main_->id();
  expect_ok(*main_, Writer(sftp::FXP_SETSTAT, id).string(p).attrs(attrs).finish(), id, p);
}

void Sftp::chmod(const std::string& path, std::uint32_t mode) {
  Attributes a;
  a.flags = sftp::ATTR_PERMISSIONS;
  a.permissions = mode;
  setstat(path, a);
}

void Sftp::mkdir(const std::string& path, std::uint32_t mode) {
  std::lock_guard op(op_mutex_);
  std::string p = resolve(path);
  Attributes a;
  a.flags = sftp::ATTR_PERMISSIONS;
  a.permissions = mode;
  std::uint32_t id = main_->id();
  expect_ok(*main_, Writer(sftp::FXP_MKDIR, id).string(p).attrs(a).finish(), id, p);
}

void Sftp::rmdir(const std::string& path) {
  std::lock_guard op(op_mutex_);
  std::string p = resolve(path);
  std::uint32_t id = main_->id();
  expect_ok(*main_, Writer(sftp::FXP_RMDIR, id).string(p).finish(), id, p);
}

void Sftp::remove(const std::string& path) {
  std::lock_guard op(op_mutex_);
  std::string p = resolve(path);
  std::uint32_t id = main_->id();
  expect_ok(*main_, Writer(sftp::FXP_REMOVE, id).string(p).finish(), id, p);
}

void Sftp::rename(const std::string& from, const std::string& to) {
  std::lock_guard op(op_mutex_);
  std::string a = resolve(from), b = resolve(to);
  std::uint32_t id = main_->id();
  expect_ok(*main_, Writer(sftp::FXP_RENAME, id).string(a).string(b).finish(), id, a);
}

void Sftp::posix_rename(const std::string& from, const std::string& to) {
  std::lock_guard op(op_mutex_);
  std::string a = resolve(from), b = resolve(to);
  std::uint32_t id = main_->id();
  expect_ok(*main_, Writer(sftp::FXP_EXTENDED, id).string("posix-rename@openssh.com").string(a).string(b).finish(), id,
            a);
}

std::string Sftp::readlink(const std::string& path) {
  std::lock_guard op(op_mutex_);
  std::string p = resolve(path);
  std::uint32_t id = main_->id();
  return first_name(Writer(sftp::FXP_READLINK, id).string(p).finish(), id, p);
}

void Sftp::symlink(const std::string& target, const std::string& link) {
  std::lock_guard op(op_mutex_);
  std::string l = resolve(link);
  std::uint32_t id = main_->id();
  // OpenSSH's server takes the target first, the reverse of the draft; every widely used
  // server follows OpenSSH here.
  expect_ok(*main_, Writer(sftp::FXP_SYMLINK, id).string(target).string(l).finish(), id, l);
}

std::vector<sftp::NameEntry> Sftp::listdir_attr(const std::string& path) {
  std::lock_guard op(op_mutex_);
  std::string p = resolve(path);
  std::uint32_t id = main_->id();
  std::string handle = expect_handle(*main_, Writer(sftp::FXP_OPENDIR, id).string(p).finish(), id, p);
  std::vector<sftp::NameEntry> out;
  for (;;) {
    id = main_->id();
    Reply r = call(*main_, Writer(sftp::FXP_READDIR, id).string(handle).finish(), id);
    if (r.type == sftp::FXP_STATUS) {
      if (sftp::parse_status(r.body).code == sftp::FX_EOF) break;
      close_handle(*main_, handle, false);
      throw_status(r.body, p);
    }
    if (r.type != sftp::FXP_NAME) unexpected(r.type);
    Reader rd(r.body);
    for (auto& e : rd.names())
      if (e.filename != "." && e.filename != "..") out.push_back(std::move(e));
  }
  close_handle(*main_, handle, false);
  return out;
}

std::vector<std::string> Sftp::listdir(const std::string& path) {
  std::vector<std::string> names;
  for (auto& e : listdir_attr(path)) names.push_back(std::move(e.filename));
  return names;
}

// ---- files ----------------------------------------------------------------------------

std::unique_ptr<SftpFile> Sftp::open_file(const std::string& path, const std::string& mode,
                                          std::uint32_t permissions) {
  static const std::map<std::string, std::uint32_t> flags_of = {
      {"r", sftp::FXF_READ},
      {"r+", sftp::FXF_READ | sftp::FXF_WRITE},
      {"w", sftp::FXF_WRITE | sftp::FXF_CREAT | sftp::FXF_TRUNC},
      {"w+", sftp::FXF_READ | sftp::FXF_WRITE | sftp::FXF_CREAT | sftp::FXF_TRUNC},
      {"a", sftp::FXF_WRITE | sftp::FXF_CREAT | sftp::FXF_APPEND},
      {"a+", sftp::FXF_READ | sftp::FXF_WRITE | sftp::FXF_CREAT | sftp::FXF_APPEND},
      {"x", sftp::FXF_WRITE | sftp::FXF_CREAT | sftp::FXF_EXCL},
  };
  auto it = flags_of.find(mode);
  if (it == flags_of.end()) throw Error(Error::Kind::local, "Unknown file mode " + mode);
  std::lock_guard op(op_mutex_);
  std::string p = resolve(path);
  Attributes a;
  if (it->second & sftp::FXF_CREAT) {
    a.flags = sftp::ATTR_PERMISSIONS;
    a.permissions = permissions;
  }
  std::string handle = open_handle(*main_, p, it->second, a);
  std::unique_ptr<SftpFile> file(new SftpFile(shared_from_this(), handle, p, 0));
  if (it->second & sftp::FXF_APPEND) file->seek(file->stat().size);
  return file;
}

SftpFile::SftpFile(std::shared_ptr<Sftp> sftp, std::string handle, std::string path, std::uint64_t pos)
    : sftp_(std::move(sftp)), handle_(std::move(handle)), path_(std::move(path)), pos_(pos) {}

SftpFile::~SftpFile() {
  if (!open_ || sftp_->is_closed()) return;
  try {
    std::lock_guard op(sftp_->op_mutex_);
    sftp_->close_handle(*sftp_->main_, handle_, false);
  } catch (const Error&) {
    // the connection is gone; so is the handle
  }
}

void SftpFile::close() {
  if (!open_) return;
  open_ = false;
  std::lock_guard op(sftp_->op_mutex_);
  sftp_->close_handle(*sftp_->main_, handle_, true);
}

Attributes SftpFile::stat() {
  std::lock_guard op(sftp_->op_mutex_);
  Lane& lane = *sftp_->main_;
  std::uint32_t id = lane.id();
  return sftp_->expect_attrs(lane, Writer(sftp::FXP_FSTAT, id).string(handle_).finish(), id, path_);
}

}  // namespace harbix::ssh
