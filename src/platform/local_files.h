#pragma once
// The local side of the transfer window: what the "此电脑" view lists, which entries count as
// hidden, and how folders are joined and left. Windows shows drives and "\" paths; Linux shows
// the mounted file systems a user would pick from and "/" paths. Paths are UTF-8 text, as the
// window shows and types them.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harbix::platform {

struct LocalDrive {
  std::string label;  // "C:" on Windows; the mount point on Linux
  std::string root;   // "C:\" on Windows; the mount point on Linux
};

// The drives of this computer, in the system's order (Windows), or "/" first, then the home
// folder, then every other mounted device in mount-point order (Linux).
std::vector<LocalDrive> local_drives();

// The Linux view from the text of /proc/self/mounts: "/" and `home` always, then the
// mount points of block devices ("/dev/..." sources other than loop devices) outside the
// system's own trees (/proc, /sys, /dev, /run, /boot, /snap), each once. Octal escapes of
// the mount table ("\040" for a blank) are decoded.
std::vector<LocalDrive> drives_from_mount_table(std::string_view mounts, const std::string& home);

// Hidden entries are left out of a listing unless asked for: on Windows the hidden
// attribute, on Linux a leading dot.
bool is_hidden_entry(const std::filesystem::path& path);

// `folder` and a name in it: "C:\a" + "b" -> "C:\a\b", "C:\" + "b" -> "C:\b"; "/a" + "b" ->
// "/a/b", "/" + "b" -> "/b".
std::string join_local(std::string_view folder, std::string_view name);

// The folder above `folder` for the ".." row; nothing when ".." leads to the drive view.
// Windows: "C:\a\b" -> "C:\a", "C:\a" -> "C:\", "C:\" -> nothing. Linux: "/a/b" -> "/a",
// "/a" -> "/", "/" -> nothing.
std::optional<std::string> local_parent(std::string_view folder);

// The Windows rules, callable everywhere (the Windows build uses them; tests check them).
std::string join_local_windows(std::string_view folder, std::string_view name);
std::optional<std::string> local_parent_windows(std::string_view folder);
std::string join_local_posix(std::string_view folder, std::string_view name);
std::optional<std::string> local_parent_posix(std::string_view folder);

}  // namespace harbix::platform
