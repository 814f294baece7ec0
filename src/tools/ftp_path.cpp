#include "tools/ftp_path.h"

#include <system_error>
#include <vector>

#include "platform/links.h"
#include "tools/ftp_text.h"

namespace harbix::tools {

namespace fs = std::filesystem;

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Names of a virtual path, in order.
std::vector<std::string> names_of(std::string_view path) {
  std::vector<std::string> names;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && is_separator(path[i])) ++i;
    std::size_t end = i;
    while (end < path.size() && !is_separator(path[end])) ++end;
    if (end > i) names.emplace_back(path.substr(i, end - i));
    i = end;
  }
  return names;
}

}  // namespace

std::optional<std::string> virtual_path(std::string_view cwd, std::string_view arg) {
  if (arg.find('\0') != std::string_view::npos || cwd.find('\0') != std::string_view::npos) return std::nullopt;
  // Backslashes count as separators too: Windows clients send them, and on Windows they are.
  std::vector<std::string> names;
  if (arg.empty() || !is_separator(arg.front())) names = names_of(cwd);
  for (auto& name : names_of(arg)) names.push_back(std::move(name));
  std::vector<std::string> out;
  for (auto& name : names) {
    if (name == ".") continue;
    if (name == "..") {
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(std::move(name));
  }
  std::string result;
  for (const auto& name : out) result += "/" + name;
  return result.empty() ? std::string("/") : result;
}

std::string base_name(std::string_view path) {
  auto names = names_of(path);
  return names.empty() ? std::string() : names.back();
}

fs::path path_from_utf8(std::string_view utf8) {
  if (!is_strict_utf8(utf8)) throw FtpNameError("not a UTF-8 name");
  std::u8string text(utf8.begin(), utf8.end());
  try {
    return fs::path(text);
  } catch (const std::exception& e) {
    throw FtpNameError(e.what());
  }
}

std::string path_to_utf8(const fs::path& path) {
  std::u8string text;
  try {
    // Windows converts from UTF-16 here and refuses a lone surrogate.
    text = path.u8string();
  } catch (const std::exception& e) {
    throw FtpNameError(e.what());
  }
  std::string out(text.begin(), text.end());
  // Linux hands over the bytes as they are on disk, which need not be UTF-8.
  if (!is_strict_utf8(out)) throw FtpNameError("a name on disk that is not UTF-8");
  return out;
}

bool is_within(const fs::path& root, const fs::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    // A trailing separator shows up as one empty name at the end of the root.
    if (r->empty() && std::next(r) == root.end()) return true;
    if (p == path.end() || *r != *p) return false;
  }
  return true;
}

std::optional<fs::path> resolve_in_home(const fs::path& home, std::string_view vpath) {
  fs::path at = home;
  auto names = names_of(vpath);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto& name = names[i];
    // virtual_path has removed these; a caller that skipped it gets no way out either.
    if (name == "." || name == "..") return std::nullopt;
#ifdef _WIN32
    // "C:" or a stream name would change the root of the path it is appended to.
    if (name.find(':') != std::string::npos) return std::nullopt;
#endif
    fs::path next = at / path_from_utf8(name);
    std::error_code ec;
    auto status = fs::symlink_status(next, ec);
    if (ec || status.type() == fs::file_type::not_found) {
      // Nothing exists from here on, so no link can lie on the rest of the way.
      for (std::size_t j = i + 1; j < names.size(); ++j) {
        if (names[j] == "." || names[j] == "..") return std::nullopt;
        next /= path_from_utf8(names[j]);
      }
      return next;
    }
    if (platform::is_link(next)) {
      auto target = platform::final_path(next);  // none for a dangling link
      if (!target || !is_within(home, *target)) return std::nullopt;
      next = *target;
    }
    at = next;
  }
  return at;
}

std::optional<fs::path> listable(const fs::path& home, const fs::path& path) {
  if (!platform::is_link(path)) return path;
  auto target = platform::final_path(path);
  if (!target || !is_within(home, *target)) return std::nullopt;
  return target;
}

}  // namespace harbix::tools
