#pragma once
// Links in the file system, as a server that shares one folder must see them: symbolic links
// everywhere, and on Windows also junctions (directory mount points) and every other reparse
// point that names another place, which the standard library takes for plain folders.
// Any thread.

#include <filesystem>
#include <optional>
#include <string>

namespace harbix::platform {

// Whether `path` itself, not what it leads to, is a link to another place.
bool is_link(const std::filesystem::path& path);

// The path `path` finally names, every link on the way followed, in one form for every path
// of a volume (so two results compare name by name); nullopt when it leads nowhere (a dangling
// link, a missing file).
std::optional<std::filesystem::path> final_path(const std::filesystem::path& path);

// What names one folder however it is reached (links followed): device and inode, or on Windows
// volume serial number and file index, as text; nullopt when it cannot be read.
std::optional<std::string> file_identity(const std::filesystem::path& path);

}  // namespace harbix::platform
