#pragma once
// The file browser's view of a remote folder: the rows it shows for the output of
// `ls -hlL` (GNU coreutils, fields separated by blanks), the remote commands it runs, and the
// rule for the permissions dialog. Pure functions, callable from any thread.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harbix::remote {

// One row of the listing, with the texts of its six columns and its tooltip.
struct ListingRow {
  std::string name;
  std::string size;         // "大小": the human-readable size as ls printed it
  std::string kind;         // "类型": "目录" or "文件"
  std::string modified;     // "修改时间": month and day joined, a blank, time or year
  std::string mode;         // "权限": the ten-character mode
  std::string owner_group;  // "用户/用户组": owner "/" group
  std::string tooltip;
  bool is_dir = false;
};

// The rows for `ls -hlL` output, in the browser's order: every line sorted in descending
// byte order of its whole text, the first line after sorting (the "total" line) dropped, so
// folders come before files and each kind is in descending order of its full line. Lines with
// fewer than nine fields are skipped; the name is the line's rest after the eighth field and
// its blank, blanks and all.
std::vector<ListingRow> parse_listing(std::string_view ls_output);

// "ls -hlL 'dir'", or "ls -AhlL 'dir'" with hidden entries.
std::string listing_command(std::string_view dir, bool show_hidden);
std::string mkdir_command(std::string_view path);
std::string move_command(std::string_view from, std::string_view to);
std::string remove_command(std::string_view path);
std::string mode_command(std::string_view path);  // ls -dlL
std::string file_command(std::string_view path);
std::string cat_command(std::string_view path);
// "chmod -R 755 'path'"; nullopt unless `digits` is exactly three octal digits.
std::optional<std::string> chmod_command(std::string_view digits, std::string_view path);

// The nine mode characters (owner, group, other; read, write, execute) from the output of
// `ls -dlL`: characters 2 to 10 of its first field. nullopt when the first field is shorter.
std::optional<std::string> mode_string(std::string_view ls_dl_output);
// The check boxes of the permissions dialog: a character other than "-" checks its box.
std::array<bool, 9> mode_boxes(std::string_view mode_chars);
// Three digits, one per group: 4 read + 2 write + 1 execute ("755").
std::string mode_digits(const std::array<bool, 9>& boxes);

// What a double click does with a file, from the output of `file PATH`.
enum class FileKind {
  text,                  // open in the editor
  unsupported_encoding,  // "不支持的编码"
  unsupported,           // "不支持的文件类型"
};
// The description is the text after "PATH:" (after the first ":" when the output does not
// start with the path, as the command prints it).
FileKind file_kind(std::string_view file_output, std::string_view path = {});

}  // namespace harbix::remote
