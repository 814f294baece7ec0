#include "platform/local_files.h"

#include <algorithm>
#include <sstream>

namespace harbix::platform {
namespace {

// "\040" -> " ", as the kernel writes blanks, tabs, newlines and backslashes of mount points.
std::string unescape_mount_field(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    const auto octal = [&](size_t at) { return field[at] >= '0' && field[at] <= '7'; };
    if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out += char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

bool under(const std::string& path, std::string_view tree) {
  return path == tree || (path.size() > tree.size() && path.compare(0, tree.size(), tree) == 0 && path[tree.size()] == '/');
}

}  // namespace

std::vector<LocalDrive> drives_from_mount_table(std::string_view mounts, const std::string& home) {
  std::vector<LocalDrive> drives{{"/", "/"}};
  auto add = [&](const std::string& at) {
    if (at.empty() || std::any_of(drives.begin(), drives.end(), [&](const LocalDrive& d) { return d.root == at; }))
      return;
    drives.push_back({at, at});
  };
  add(home);
  std::vector<std::string> devices;
  std::istringstream lines{std::string(mounts)};
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string source, at;
    if (!(fields >> source >> at)) continue;
    if (!source.starts_with("/dev/") || source.starts_with("/dev/loop")) continue;
    at = unescape_mount_field(at);
    if (at.empty() || at.front() != '/') continue;
    static constexpr std::string_view kSystemTrees[] = {"/proc", "/sys", "/dev", "/run", "/boot", "/snap"};
    if (std::any_of(std::begin(kSystemTrees), std::end(kSystemTrees), [&](std::string_view t) { return under(at, t); }))
      continue;
    devices.push_back(at);
  }
  std::sort(devices.begin(), devices.end());
  for (const auto& at : devices) add(at);
  return drives;
}

std::string join_local_windows(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (out.empty() || out.back() != '\\') out += '\\';
  return out.append(name);
}

std::optional<std::string> local_parent_windows(std::string_view folder) {
  while (!folder.empty() && folder.front() == '\\') folder.remove_prefix(1);
  while (!folder.empty() && folder.back() == '\\') folder.remove_suffix(1);
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t at = folder.find('\\', start);
    parts.push_back(folder.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  if (parts.size() <= 1) return std::nullopt;  // a drive root
  if (parts.size() == 2) return std::string(parts[0]) + "\\";
  std::string out(parts[0]);
  for (size_t i = 1; i + 1 < parts.size(); ++i) out.append("\\").append(parts[i]);
  return out;
}

std::string join_local_posix(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (out.empty() || out.back() != '/') out += '/';
  return out.append(name);
}

std::optional<std::string> local_parent_posix(std::string_view folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  if (folder.empty() || folder == "/") return std::nullopt;
  const size_t at = folder.rfind('/');
  if (at == std::string_view::npos) return std::nullopt;
  if (at == 0) return std::string("/");
  return std::string(folder.substr(0, at));
}

}  // namespace harbix::platform
