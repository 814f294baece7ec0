#pragma once
// A session log: everything a shell prints, as plain text lines, in
// data/log/<host>-<date>-<time>.log, after a header line naming the host, the user and the
// start time. A password the program typed is written as "******" where it was typed, and
// any secret handed over is masked wherever it shows up. Output comes in through the
// shell's tap (ssh::ChannelTap) on the transport's thread and is only queued there; a writer
// thread of the log strips, assembles and writes it, so neither the pump nor the GUI thread
// ever waits on the disk.

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ssh/channel.h"

namespace harbix::ssh {
class sshClient;
}
#include "workspace/terminal_text.h"

namespace harbix::workspace {

inline constexpr std::string_view kMaskedSecret = "******";

// "<host>-<yyyymmdd>-<hhmmss>.log" in `folder`; characters a file name cannot hold become "_".
std::filesystem::path session_log_path(const std::filesystem::path& folder, std::string_view host, std::tm local);
// "主机: <host>  用户: <user>  开始时间: <yyyy-mm-dd hh:mm:ss>".
std::string session_log_header(std::string_view host, std::string_view user, std::tm local);
// `line` with every occurrence of each non-empty secret replaced by kMaskedSecret.
std::string mask_secrets(std::string line, const std::vector<std::string>& secrets);

class SessionLog : public ssh::ChannelTap {
 public:
  struct Info {
    std::string host;
    std::string user;
    // The shell's encoding ("gbk" and its kin are written as UTF-8; others as they come).
    std::string encoding;
    // Texts that must never reach the file (the root password, the login's password).
    std::vector<std::string> secrets;
  };

  // Creates the file (and its folder) under `folder`, named for the host and the time now, and
  // writes the header. Throws std::runtime_error with the reason when the file cannot be made.
  SessionLog(const std::filesystem::path& folder, Info info);
  ~SessionLog() override;  // writes what is left and ends the writer
  SessionLog(const SessionLog&) = delete;
  SessionLog& operator=(const SessionLog&) = delete;

  void output(std::string_view bytes) override;
  void typed_secret() override;

  const std::filesystem::path& path() const { return path_; }
  // The shell is read in another encoding from now on (the tab switched it).
  void set_encoding(std::string encoding);
  // Waits until everything handed in so far is in the file (tests, and before a close).
  void flush();

 private:
  struct Piece {
    std::string bytes;
    bool secret = false;  // the program typed a secret here
  };
  void run(std::stop_token stop);
  void write_pieces(std::deque<Piece>& pieces);
  void write_line(const std::string& line);

  Info info_;
  std::filesystem::path path_;
  std::ofstream file_;  // the writer's
  TerminalTextStripper stripper_;
  TerminalLines lines_;

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::condition_variable done_;
  std::deque<Piece> queue_;                 // mutex_
  std::string encoding_;                    // mutex_; the writer's copy is info_.encoding
  std::uint64_t queued_ = 0, written_ = 0;  // mutex_
  std::jthread writer_;
};

inline constexpr const char* kSessionLogFolder = "data/log";

// A log of `session`'s shell under `folder`, for its host and user, in the encoding its tabs
// read it in, masking the root password wherever it shows; the caller hands it to the
// session (sshClient::set_shell_tap). Throws like SessionLog's constructor.
// `encoding`: the one its tabs use ("utf-8", "gbk", "" for as it comes); unset: the setting's.
std::shared_ptr<SessionLog> start_session_log(const ssh::sshClient& session,
                                              const std::filesystem::path& folder = kSessionLogFolder,
                                              std::optional<std::string> encoding = std::nullopt);

}  // namespace harbix::workspace
