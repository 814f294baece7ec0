#include <system_error>

#include "platform/links.h"

namespace harbix::platform {

namespace fs = std::filesystem;

bool is_link(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::symlink;
}

std::optional<fs::path> final_path(const fs::path& path) {
  std::error_code ec;
  auto out = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return out;
}

}  // namespace harbix::platform
