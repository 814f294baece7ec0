#pragma once
// Path rules of the file browsers: remote paths are plain text with "/" separators, local
// ones std::filesystem paths. Names taken from a remote listing never reach outside the local
// folder they are meant for. Pure functions (free_name asks `exists`), any thread.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace harbix::remote {

// UTF-8 text <-> local paths (the program's texts are UTF-8; a Windows path of narrow text
// would be read in the ANSI code page).
std::filesystem::path utf8_path(std::string_view text);
std::string path_utf8(const std::filesystem::path& path);

// The path of an entry of the browse folder: "/name" in "/", "dir/name" elsewhere.
std::string entry_path(std::string_view dir, std::string_view name);
// One folder up: "/root" -> "/", "/a/b/" -> "/a", "/" -> "/".
std::string parent_path(std::string_view dir);
// The last component of a remote path ("/a/b" -> "b", "/" -> "").
std::string remote_name(std::string_view path);

// The first of path, path_1, path_2, ... (the number before the extension, "a_1.txt") for
// which `exists` is false. Works on remote ("/") and local paths alike.
std::string free_name(const std::string& path, const std::function<bool(const std::string&)>& exists);

// The remote name of a file the file browser uploads: every blank becomes "_".
std::string upload_name(std::string_view name);

// Where a remote entry called `name` goes inside the local folder `folder`. A name the server
// sent may be anything: "/" and "\" (a separator on Windows) become "_", and "", "." and ".."
// give nullopt, so the result is always a direct child of `folder`.
std::optional<std::filesystem::path> local_child(const std::filesystem::path& folder, std::string_view name);

}  // namespace harbix::remote
