#pragma once
// Where an FTP client's path lands on disk. A client names files in the server's own view:
// "/" is the user's home folder and nothing above it exists. Whatever it sends ("..",
// absolute paths, backslashes, symbolic links planted in the folder that point elsewhere),
// a resolved path is the home folder or lies inside it. Pure functions, any thread.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace harbix::tools {

// The client-side path `arg` taken from the current folder `cwd` (itself a virtual path),
// as a virtual path: absolute, "/"-separated, without "." or ".." and never above "/".
// Empty `arg` means `cwd`. nullopt when the text cannot name a file (a NUL byte).
std::optional<std::string> virtual_path(std::string_view cwd, std::string_view arg);

// The last name of a virtual path ("" for "/").
std::string base_name(std::string_view virtual_path);

// The file on disk behind a virtual path under `home` (a canonical, existing folder).
// Links on the way (symbolic links, and junctions on Windows) are followed only while they
// stay inside `home`; one that leads out, or dangles, makes the whole path unusable (nullopt). A path whose tail does
// not exist yet (a file about to be stored) resolves to where it will be created.
std::optional<std::filesystem::path> resolve_in_home(const std::filesystem::path& home, std::string_view virtual_path);

// Whether `path` is `root` or lies below it; both canonical.
bool is_within(const std::filesystem::path& root, const std::filesystem::path& path);

// What a listing of `home` (canonical) may show for the entry `path` of a folder inside it:
// the entry itself, or for a link the place it leads to, if that lies inside `home`; nullopt
// for a link that leads out or nowhere, which a listing leaves out.
std::optional<std::filesystem::path> listable(const std::filesystem::path& home, const std::filesystem::path& path);

// A name that has no form on the other side of a conversion: text that is not UTF-8, or a
// name on disk that is not (bytes on Linux, a lone surrogate on Windows).
class FtpNameError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A UTF-8 name as a path, and back, the same way on every system: either throws FtpNameError
// rather than pass on a name that is not strict UTF-8.
std::filesystem::path path_from_utf8(std::string_view utf8);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace harbix::tools
