#pragma once
// The log page's engine: the local catalogue of log files per kind of problem, the commands
// that read a log on the controller (each value checked before it can reach a command), the
// highlighting of errors and warnings by byte offsets, the URL trace table and the job trace
// command. Plain functions, callable from any thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace harbix::vdi {

// One member of loglist.json: the kind as shown, and its log files in the order offered.
struct LogKind {
  std::string name;
  std::vector<std::string> paths;
  friend bool operator==(const LogKind&, const LogKind&) = default;
};
using LogCatalogue = std::vector<LogKind>;

// The catalogue's form: one JSON object whose members are arrays of texts; member order is
// kept. Anything else throws std::runtime_error with the reason.
LogCatalogue parse_log_catalogue(std::string_view json);
// Reads the file as UTF-8 and parses it; a file that cannot be read throws too.
LogCatalogue load_log_catalogue(const std::filesystem::path& file);

// A value the page refuses to put into a command; nothing is sent for it.
class RefusedValue : public std::invalid_argument {
 public:
  explicit RefusedValue(std::string value)
      : std::invalid_argument("refused value: " + value), value_(std::move(value)) {}
  const std::string& value() const { return value_; }

 private:
  std::string value_;
};

// An absolute path of letters, digits, "/", ".", "-" and "_" only.
bool is_log_path(std::string_view text);
// One or more letters, digits, "-" and "_".
bool is_request_id(std::string_view text);

// What one fetch reads: the lines of one request id, the last `lines` lines, or the whole file.
struct LogRead {
  std::string path;
  std::optional<std::string> request_id;
  bool tail = true;
  long lines = 1000;
};
// "grep --text 'REQ' 'PATH'", "tail -n N 'PATH'" or "cat 'PATH'"; a path or request id of
// the wrong form, or a line count below 1, throws RefusedValue.
std::string log_command(const LogRead& read);

inline constexpr int kErrorStyle = 2;
inline constexpr int kWarningStyle = 3;
inline constexpr std::string_view kErrorWord = "ERROR";
inline constexpr std::string_view kWarningWord = "WARNING";

// One styled run: byte offset and length in the UTF-8 text, and its style.
struct StyleRun {
  std::size_t offset = 0;
  std::size_t length = 0;
  int style = 0;
  friend bool operator==(const StyleRun&, const StyleRun&) = default;
};
// Every "ERROR" (kErrorStyle) and "WARNING" (kWarningStyle), case-sensitive, in the order of
// the text. Offsets count bytes of the UTF-8 form, as the log view holds it.
std::vector<StyleRun> highlight_runs(std::string_view utf8);

// The URL trace table: a failing request's URL prefix and the logs that record it.
struct UrlTrace {
  std::string_view prefix;
  std::vector<std::string_view> files;
};
std::span<const UrlTrace> url_traces();

// The first line typed into a job's terminal: its scheduler log lines as they come.
std::string job_trace_command(std::int64_t job_id);

}  // namespace harbix::vdi
