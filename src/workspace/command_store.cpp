#include "workspace/command_store.h"

#include <algorithm>
#include <system_error>

#include "app/text.h"
#include "app/utils.h"
#include "platform/text.h"
#include "workspace/saved_name.h"

namespace harbix::workspace {

namespace fs = std::filesystem;

namespace {

std::string failure(const std::string& what, const std::exception& e) { return what + e.what(); }

}  // namespace

std::string stripped_command_text(std::string_view text) {
  std::string out;
  bool first = true;
  for (std::string_view line : app::split(text, '\n')) {
    if (!first) out += '\n';
    first = false;
    out += app::trim(line);
  }
  return out;
}

std::string verbatim_command_text(std::string_view text) {
  std::string out(text);
  std::erase(out, '\r');
  return out;
}

std::vector<std::string> CommandStore::names() const {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    std::string name = path_utf8(it->path().filename());
    // Temporary files of an interrupted write are nobody's command.
    if (!saved_name_problem(name)) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<std::string> CommandStore::read(std::string_view name) const {
  if (saved_name_problem(name)) return std::nullopt;
  try {
    return platform::native_to_utf8(app::read_file_bytes(folder_ / utf8_path(name)));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> CommandStore::write(std::string_view name, const std::string& text) {
  if (auto problem = saved_name_problem(name)) return problem;
  try {
    fs::create_directories(folder_);
    write_file_replacing(folder_ / utf8_path(name), platform::utf8_to_native(text));
  } catch (const std::exception& e) {
    return failure("命令保存失败：", e);
  }
  return std::nullopt;
}

std::optional<std::string> CommandStore::save(std::string_view name, std::string_view text) {
  return write(name, stripped_command_text(text));
}

std::optional<std::string> CommandStore::add(std::string_view name, std::string_view text) {
  return write(name, verbatim_command_text(text));
}

std::optional<std::string> CommandStore::edit(std::string_view old_name, std::string_view new_name,
                                              std::string_view text) {
  if (auto problem = saved_name_problem(new_name)) return problem;
  if (saved_name_problem(old_name)) return std::string(kNameUnsafe);
  const std::string content = platform::utf8_to_native(stripped_command_text(text));
  const fs::path from = folder_ / utf8_path(old_name);
  const fs::path to = folder_ / utf8_path(new_name);
  std::error_code ec;
  // Only a different spelling of the same file (letter case on Windows) is not another command.
  const bool same_file = old_name == new_name || (fs::exists(to, ec) && fs::equivalent(from, to, ec));
  try {
    if (same_file) {
      write_file_replacing(from, content);
      if (old_name != new_name) fs::rename(from, to);
      return std::nullopt;
    }
    fs::create_directories(folder_);
    if (!write_file_new(to, content)) return "已有名为“" + std::string(new_name) + "”的命令，请换一个名称";
  } catch (const std::exception& e) {
    return failure("命令保存失败：", e);
  }
  fs::remove(from, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    // Both would stay otherwise: go back to the old one.
    std::error_code ignored;
    fs::remove(to, ignored);
    return "命令重命名失败：" + ec.message();
  }
  return std::nullopt;
}

std::optional<std::string> CommandStore::remove(std::string_view name) {
  if (auto problem = saved_name_problem(name)) return problem;
  std::error_code ec;
  fs::remove(folder_ / utf8_path(name), ec);
  if (ec) return "命令删除失败：" + ec.message();
  return std::nullopt;
}

}  // namespace harbix::workspace
