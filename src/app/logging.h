#pragma once
// Error logging: every logger ("root" and named ones) feeds one shared sink that fans out
// to the error.log file and to any live sinks (error-log windows). Only records of level
// ERROR and above reach an output; loggers pass INFO and above to the sinks.
// Line: "2025-02-14 09:30:00,123 - root - ERROR - message", always valid UTF-8 and always one
// line (messages carry outside text, such as user names a web client sent; ill-formed bytes
// become U+FFFD, control characters are escaped).
// Thread-safe.

#include <spdlog/logger.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/delivery.h"

namespace harbix::app {

// The text with every control character written out: "\n", "\r", "\t", other C0 controls and
// DEL as "\x1b", C1 controls, U+2028/U+2029 and the bidirectional marks and overrides as "\u202e".
// Everything else, backslashes included, stays as it is. Applied to every logged message.
std::string escape_controls(std::string_view text);

// Adds the error.log file sink (appended to, created if missing) at ERROR. The file rotates by
// size: past `max_size` it becomes error.1.log (error.1.log becomes error.2.log, ...), at most
// `max_files` of them kept, and records go on in a new error.log. Calling it again with
// another file replaces the earlier file sink.
void setup_error_log(const std::filesystem::path& file = "error.log", std::size_t max_size = 5u << 20,
                     std::size_t max_files = 3);
// Replaces the log file's content by make(current content), through a temporary file and a
// rename. When it is the open error log, no record is written meanwhile: records logged then
// wait and follow the new content. Throws when the file cannot be written.
void rewrite_error_log(const std::filesystem::path& file,
                       const std::function<std::string(const std::string& current)>& make);
// Removes the file sink again (tests).
void close_error_log();

// The logger of that name, created on first use; "root" is the main logger.
std::shared_ptr<spdlog::logger> logger(std::string_view name = "root");

// A live sink receives each formatted record line (without line end) at ERROR and above, on
// the thread that logged it. Attach and detach from any thread; after detach returns the
// callback is never called again.
using LiveSinkId = std::uint64_t;
LiveSinkId attach_live_sink(std::function<void(const std::string& line)> on_record);
void detach_live_sink(LiveSinkId id);

// A window's live view of the log: records of any thread collect in a Batcher, and `show`
// gets them on the window's thread through `post`, in the order they were logged, with at
// most one wake-up pending however many records come. Built and destroyed on the window's
// thread; once close() (or the destructor) ran, nothing more reaches `show`.
class LiveLog {
 public:
  // Records beyond `limit` not yet shown are dropped, oldest first (they are in the file);
  // `show` learns how many were dropped since its last call.
  LiveLog(Post post, std::function<void(std::vector<std::string>&& lines, std::size_t dropped)> show,
          std::size_t limit = 100000);
  ~LiveLog() { close(); }
  LiveLog(const LiveLog&) = delete;
  LiveLog& operator=(const LiveLog&) = delete;

  void close();
  LiveSinkId sink() const { return sink_; }

 private:
  Batcher<std::string> lines_;
  LiveSinkId sink_ = 0;
};

}  // namespace harbix::app
