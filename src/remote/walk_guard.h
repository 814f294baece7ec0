#pragma once
// What keeps a folder walk finite: the folders on the current path (a local folder by device
// and inode, a remote one by its resolved path), so that a link back into one of them
// (Debian's /usr/bin/X11 -> .) is skipped with a note instead of copied again and again, and a
// limit of entries past which the walk stops with a message. Local folder reads never throw:
// a read that fails half-way keeps what it read and is noted. A request's stop ends it too.
// One walk, one thread.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace harbix::remote {

inline constexpr std::size_t kWalkLimit = 100000;

// A link skipped, a read that failed, the limit: one line each, for the engineer.
struct WalkNote {
  std::string path;  // the local or remote path concerned (UTF-8)
  std::string text;  // "已跳过：链接指向所在的上级目录", ...
};

class WalkGuard {
 public:
  explicit WalkGuard(std::size_t limit = kWalkLimit) : limit_(limit) {}

  // Enters a folder known by `key` (local_key, or the remote resolved path); false, with a
  // note, when the folder is already on the current path. Every true needs its leave().
  bool enter(const std::string& key, const std::string& shown_path);
  void leave();
  // Counts one entry met; false once past the limit (the stop is noted once) or once `stop`
  // (stop_on) is requested.
  bool count(const std::string& root);
  bool stopped() const { return stopped_; }
  // Stopped by the limit (the engineer is told) rather than by a cancel.
  bool limited() const { return stopped_ && !cancelled_; }
  // A request's stop ends the walk at its next entry (cancelled, not limited).
  void stop_on(std::stop_token stop) { stop_ = std::move(stop); }

  // The entries of a local folder; a failure (at the start or half-way) is noted and ends
  // the list there.
  std::vector<std::filesystem::directory_entry> entries(const std::filesystem::path& folder);
  // "dev:inode" of a local folder (links followed); nullopt when it cannot be looked up.
  static std::optional<std::string> local_key(const std::filesystem::path& folder);

  void note(const std::string& path, const std::string& text) { notes_.push_back({path, text}); }
  const std::vector<WalkNote>& notes() const { return notes_; }
  // All notes as one message ("" when none).
  std::string message() const;

 private:
  const std::size_t limit_;
  std::size_t count_ = 0;
  bool stopped_ = false;
  bool cancelled_ = false;
  std::stop_token stop_;
  std::vector<std::string> path_;
  std::vector<WalkNote> notes_;
};

inline constexpr const char* kLoopNote = "已跳过：链接指向所在的上级目录";
std::string limit_note(std::size_t limit = kWalkLimit);  // "条目超过100000个，已停止遍历"

}  // namespace harbix::remote
