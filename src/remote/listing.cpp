#include "remote/listing.h"

#include <algorithm>
#include <functional>

#include "app/text.h"
#include "app/validate.h"

namespace harbix::remote {

namespace {

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::string_view f : app::split(line, ' '))
    if (!f.empty()) fields.push_back(f);
  return fields;
}

// The name is the rest of the line after the eighth field and the one blank that follows it,
// taken as it stands: a name may hold runs of blanks or end in one.
std::string_view name_column(std::string_view line, std::string_view eighth) {
  const std::size_t end = static_cast<std::size_t>(eighth.data() - line.data()) + eighth.size();
  return end + 1 < line.size() ? line.substr(end + 1) : std::string_view();
}

std::string command(std::string_view verb, std::string_view path) {
  return std::string(verb) + " " + app::shell_quote(path);
}

}  // namespace

std::vector<ListingRow> parse_listing(std::string_view ls_output) {
  std::vector<std::string_view> lines = app::split(ls_output, '\n');
  std::sort(lines.begin(), lines.end(), std::greater<>());
  std::vector<ListingRow> rows;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string_view> f = fields_of(lines[i]);
    if (f.size() < 9) continue;
    ListingRow r;
    r.name = std::string(name_column(lines[i], f[7]));
    r.mode = std::string(f[0]);
    r.is_dir = r.mode.starts_with('d');
    r.size = std::string(f[4]);
    r.kind = r.is_dir ? "目录" : "文件";
    r.modified = std::string(f[5]) + std::string(f[6]) + " " + std::string(f[7]);
    r.owner_group = std::string(f[2]) + "/" + std::string(f[3]);
    r.tooltip = r.name + "  " + r.size + " " + std::string(f[5]) + " " + std::string(f[6]) + " " + std::string(f[7]) +
                " " + std::string(f[2]) + ":" + std::string(f[3]) + " " + r.mode;
    rows.push_back(std::move(r));
  }
  return rows;
}

std::string listing_command(std::string_view dir, bool show_hidden) {
  return command(show_hidden ? "ls -AhlL" : "ls -hlL", dir);
}
std::string mkdir_command(std::string_view path) { return command("mkdir", path); }
std::string move_command(std::string_view from, std::string_view to) {
  return command("mv", from) + " " + app::shell_quote(to);
}
std::string remove_command(std::string_view path) { return command("rm -rf", path); }
std::string mode_command(std::string_view path) { return command("ls -dlL", path); }
std::string file_command(std::string_view path) { return command("file", path); }
std::string cat_command(std::string_view path) { return command("cat", path); }

std::optional<std::string> chmod_command(std::string_view digits, std::string_view path) {
  if (digits.size() != 3 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; }))
    return std::nullopt;
  return "chmod -R " + std::string(digits) + " " + app::shell_quote(path);
}

std::optional<std::string> mode_string(std::string_view ls_dl_output) {
  std::string_view first = app::split(ls_dl_output, '\n').front();
  std::vector<std::string_view> f = fields_of(first);
  if (f.empty() || f[0].size() < 10) return std::nullopt;
  return std::string(f[0].substr(1, 9));
}

std::array<bool, 9> mode_boxes(std::string_view mode_chars) {
  std::array<bool, 9> boxes{};
  for (std::size_t i = 0; i < boxes.size() && i < mode_chars.size(); ++i) boxes[i] = mode_chars[i] != '-';
  return boxes;
}

std::string mode_digits(const std::array<bool, 9>& boxes) {
  std::string digits;
  for (std::size_t g = 0; g < 3; ++g)
    digits += static_cast<char>('0' + (boxes[g * 3] ? 4 : 0) + (boxes[g * 3 + 1] ? 2 : 0) + (boxes[g * 3 + 2] ? 1 : 0));
  return digits;
}

FileKind file_kind(std::string_view file_output, std::string_view path) {
  // A name with a colon would cut the description short if only the first ":" counted.
  std::string_view what;
  if (!path.empty() && file_output.starts_with(path) && file_output.substr(path.size()).starts_with(':'))
    what = file_output.substr(path.size() + 1);
  else if (auto colon = file_output.find(':'); colon != std::string_view::npos)
    what = file_output.substr(colon + 1);
  if (what.find("ASCII text") != std::string_view::npos)
    return what.find("Non-ISO") != std::string_view::npos ? FileKind::unsupported_encoding : FileKind::text;
  if (what.find("Unicode text") != std::string_view::npos || what.find("empty") != std::string_view::npos)
    return FileKind::text;
  return FileKind::unsupported;
}

}  // namespace harbix::remote
