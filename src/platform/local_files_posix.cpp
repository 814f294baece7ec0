#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/local_files.h"

namespace harbix::platform {

std::vector<LocalDrive> local_drives() {
  std::ifstream in("/proc/self/mounts");
  std::stringstream text;
  text << in.rdbuf();
  const char* home = std::getenv("HOME");
  return drives_from_mount_table(text.str(), home ? home : "");
}

bool is_hidden_entry(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  return !name.empty() && name.front() == '.';
}

std::string join_local(std::string_view folder, std::string_view name) { return join_local_posix(folder, name); }
std::optional<std::string> local_parent(std::string_view folder) { return local_parent_posix(folder); }

}  // namespace harbix::platform
