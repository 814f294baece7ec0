#include "remote/walk_guard.h"

#include <algorithm>
#include <system_error>

#include "platform/links.h"
#include "remote/paths.h"

namespace harbix::remote {

namespace fs = std::filesystem;

std::string limit_note(std::size_t limit) { return "条目超过" + std::to_string(limit) + "个，已停止遍历"; }

bool WalkGuard::enter(const std::string& key, const std::string& shown_path) {
  if (std::find(path_.begin(), path_.end(), key) != path_.end()) {
    note(shown_path, kLoopNote);
    return false;
  }
  path_.push_back(key);
  return true;
}

void WalkGuard::leave() {
  if (!path_.empty()) path_.pop_back();
}

bool WalkGuard::count(const std::string& root) {
  if (stopped_) return false;
  if (stop_.stop_requested()) {
    stopped_ = cancelled_ = true;
    return false;
  }
  if (++count_ <= limit_) return true;
  stopped_ = true;
  note(root, limit_note(limit_));
  return false;
}

std::vector<fs::directory_entry> WalkGuard::entries(const fs::path& folder) {
  std::vector<fs::directory_entry> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // increment(ec), not ++: a read that fails half-way must not throw out of a walk's thread.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) out.push_back(*it);
  if (ec) note(path_utf8(folder), "读取目录失败：" + ec.message());
  return out;
}

std::optional<std::string> WalkGuard::local_key(const fs::path& folder) { return platform::file_identity(folder); }

std::string WalkGuard::message() const {
  std::string out;
  for (const auto& n : notes_) {
    if (!out.empty()) out += "\n";
    out += n.text + "：" + n.path;
  }
  return out;
}

}  // namespace harbix::remote
