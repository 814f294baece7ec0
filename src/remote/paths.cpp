#include "remote/paths.h"

#include <vector>

#include "app/text.h"

namespace harbix::remote {

namespace fs = std::filesystem;

fs::path utf8_path(std::string_view text) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string path_utf8(const fs::path& path) {
  std::u8string s = path.u8string();
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

std::string entry_path(std::string_view dir, std::string_view name) {
  std::string base = dir == "/" ? std::string() : std::string(dir);
  return base + "/" + std::string(name);
}

std::string parent_path(std::string_view dir) {
  std::vector<std::string_view> parts;
  for (std::string_view p : app::split(dir, '/'))
    if (!p.empty()) parts.push_back(p);
  if (!parts.empty()) parts.pop_back();
  std::string out;
  for (std::string_view p : parts) out += "/" + std::string(p);
  return out.empty() ? "/" : out;
}

std::string remote_name(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return std::string(name);
}

std::string free_name(const std::string& path, const std::function<bool(const std::string&)>& exists) {
  if (!exists(path)) return path;
  // The extension starts at the last dot of the last component, not at a leading dot.
  std::size_t sep = path.find_last_of("/\\");
  std::size_t name_start = sep == std::string::npos ? 0 : sep + 1;
  std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot <= name_start) dot = path.size();
  std::string stem = path.substr(0, dot), ext = path.substr(dot);
  for (int n = 1;; ++n) {
    std::string candidate = stem + "_" + std::to_string(n) + ext;
    if (!exists(candidate)) return candidate;
  }
}

std::string upload_name(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c == ' ') c = '_';
  return out;
}

std::optional<std::filesystem::path> local_child(const std::filesystem::path& folder, std::string_view name) {
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::string safe(name);
  for (char& c : safe)
    if (c == '/' || c == '\\' || c == '\0') c = '_';
#ifdef _WIN32
  // "C:x" would name a drive, and an alternate data stream is no file of the folder.
  for (char& c : safe)
    if (c == ':') c = '_';
#endif
  if (safe == "." || safe == "..") return std::nullopt;
  return folder / utf8_path(safe);
}

}  // namespace harbix::remote
