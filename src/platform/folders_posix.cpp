#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "platform/folders.h"

namespace harbix::platform {
namespace {

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string home_folder() {
  std::string home = env_or_empty("HOME");
  if (home.empty()) throw std::runtime_error("HOME is not set");
  return home;
}

// Reads XDG_<name>_DIR from ~/.config/user-dirs.dirs ("$HOME/Desktop" style values).
std::string xdg_user_dir(const std::string& name, const std::string& fallback) {
  std::string config = env_or_empty("XDG_CONFIG_HOME");
  if (config.empty()) config = home_folder() + "/.config";
  std::ifstream in(config + "/user-dirs.dirs");
  const std::string prefix = "XDG_" + name + "_DIR=";
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) != 0) continue;
    std::string value = line.substr(prefix.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    if (value.rfind("$HOME", 0) == 0) value = home_folder() + value.substr(5);
    if (!value.empty() && value.front() == '/') return value;
  }
  return home_folder() + "/" + fallback;
}

}  // namespace

std::string desktop_folder() { return xdg_user_dir("DESKTOP", "Desktop"); }
std::string documents_folder() { return xdg_user_dir("DOCUMENTS", "Documents"); }
std::string downloads_folder() { return xdg_user_dir("DOWNLOAD", "Downloads"); }

std::filesystem::path data_folder() {
  if (std::string dir = env_or_empty("HARBIX_DATA_DIR"); !dir.empty()) return dir;
  if (std::string dir = env_or_empty("XDG_DATA_HOME"); !dir.empty())
    return std::filesystem::path(dir) / "harbix";
  return std::filesystem::path(home_folder()) / ".local" / "share" / "harbix";
}

std::filesystem::path program_folder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

bool create_private_file(const std::filesystem::path& file, const std::string& bytes) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    throw std::system_error(errno, std::generic_category(), "cannot create " + file.string());
  }
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      ::unlink(file.c_str());
      throw std::system_error(err, std::generic_category(), "cannot write " + file.string());
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot write " + file.string());
  return true;
}

}  // namespace harbix::platform
