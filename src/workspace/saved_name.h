#pragma once
// Names of saved commands and saved sessions: each is the name of one file directly inside
// its folder, so a name must never reach another folder or a name the file system treats
// specially. Also the UTF-8 <-> path conversion those files use (the program's texts are
// UTF-8; a Windows path of narrow text would be read in the ANSI code page).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "remote/paths.h"

namespace harbix::workspace {

inline constexpr std::string_view kNameEmpty = "名称不能为空";
inline constexpr std::string_view kNameUnsafe =
    "名称不能包含路径分隔符（/ 或 \\）、“..”、控制字符或 : * ? \" < > | 这些字符，不能以“.”开头，也不能以空格或“.”结尾";

// Why `name` cannot be a saved name (one of the texts above), or nullopt when it can.
// Refused: empty; "/" or "\"; ".."; NUL and other control characters; the characters
// Windows refuses in file names; a leading dot (hidden files, and the folder's temporary
// files while one is written); a trailing blank or dot (Windows drops them, so two names
// would share one file); the device names of Windows (CON, NUL, COM1, ...).
std::optional<std::string> saved_name_problem(std::string_view name);

using remote::path_utf8;
using remote::utf8_path;

// Writes `bytes` to `file` through a temporary file beside it and a rename, so that a reader
// sees the old content or the new, never a part. Throws std::system_error.
void write_file_replacing(const std::filesystem::path& file, std::string_view bytes);
// Puts `bytes` under the new name `file` only if no file of that name exists (false then,
// nothing written). Throws std::system_error on other failures.
bool write_file_new(const std::filesystem::path& file, std::string_view bytes);

}  // namespace harbix::workspace
