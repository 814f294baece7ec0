#include "app/logging.h"

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include "app/utils.h"

namespace harbix::app {
namespace {

// The level names the log files have always used.
class LevelNameFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view name;
    switch (msg.level) {
      case spdlog::level::trace: name = "TRACE"; break;
      case spdlog::level::debug: name = "DEBUG"; break;
      case spdlog::level::info: name = "INFO"; break;
      case spdlog::level::warn: name = "WARNING"; break;
      case spdlog::level::err: name = "ERROR"; break;
      case spdlog::level::critical: name = "CRITICAL"; break;
      default: name = "NOTSET"; break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelNameFlag>(); }
};

// The message, made safe for a line-oriented log: it carries outside text (a user name a web
// page posted, an SSH server's prompt), and a line break in it would start a record of its own.
class MessageFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string text = escape_controls(repair_utf8(std::string_view(msg.payload.data(), msg.payload.size())));
    dest.append(text.data(), text.data() + text.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<MessageFlag>(); }
};

std::unique_ptr<spdlog::formatter> make_formatter(bool with_eol) {
  auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local, with_eol ? "\n" : "");
  f->add_flag<LevelNameFlag>('*').add_flag<MessageFlag>('&').set_pattern("%Y-%m-%d %H:%M:%S,%e - %n - %* - %&");
  return f;
}

// Appends each record to the file in UTF-8 on every system, flushed at once: error records are
// rare and must survive a crash that follows them. spdlog's rotating sink underneath keeps the
// file below its size: the full file becomes error.1.log (and so on), the current one keeps
// its name.
class ErrorFileSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  ErrorFileSink(const std::filesystem::path& file, std::size_t max_size, std::size_t max_files)
      : file_(file), max_size_(max_size), max_files_(max_files) {
    set_formatter_(make_formatter(false));
    open();
  }

  // Under the sink's lock, so that no record is written (or lost) while the file is replaced.
  void rewrite(const std::function<std::string(const std::string& current)>& make) {
    std::lock_guard lock(mutex_);
    inner_.reset();  // closed: the new file takes the old one's place under its name
    struct Reopen {
      ErrorFileSink& sink;
      ~Reopen() { sink.open(); }
    } reopen{*this};
    replace(file_, make);
  }

  // The file's content made anew, through a temporary file beside it and a rename.
  static void replace(const std::filesystem::path& file,
                      const std::function<std::string(const std::string& current)>& make) {
    std::string current;
    {
      std::ifstream in(file, std::ios::binary);
      current.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::string content = make(current);
    std::filesystem::path temp = file;
    temp += ".tmp";
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out.write(content.data(), static_cast<std::streamsize>(content.size()));
      out.flush();
      if (!out) throw std::system_error(errno, std::generic_category(), "cannot write " + temp.string());
    }
    std::filesystem::rename(temp, file);
  }
  const std::filesystem::path& file() const { return file_; }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    const std::string line = repair_utf8(std::string_view(buf.data(), buf.size()));
    spdlog::details::log_msg plain(msg.time, msg.source, msg.logger_name, msg.level, line);
    inner_->log(plain);
    inner_->flush();
  }
  void flush_() override {
    if (inner_) inner_->flush();
  }

 private:
  void open() {
    inner_ = std::make_unique<spdlog::sinks::rotating_file_sink_st>(file_.string(), max_size_, max_files_, false);
    inner_->set_pattern("%v");
  }

  const std::filesystem::path file_;
  const std::size_t max_size_;
  const std::size_t max_files_;
  std::unique_ptr<spdlog::sinks::rotating_file_sink_st> inner_;
};

class CallbackSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit CallbackSink(std::function<void(const std::string&)> cb) : cb_(std::move(cb)) {
    set_formatter_(make_formatter(false));
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    cb_(repair_utf8(std::string_view(buf.data(), buf.size())));
  }
  void flush_() override {}

 private:
  std::function<void(const std::string&)> cb_;
};

struct LogState {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> fan_out = std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::shared_ptr<ErrorFileSink> file_sink;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  std::map<LiveSinkId, std::shared_ptr<spdlog::sinks::sink>> live;
  LiveSinkId next_id = 1;
};

LogState& state() {
  static LogState* s = new LogState;  // never destroyed: daemon threads may log during exit
  return *s;
}

}  // namespace

std::string escape_controls(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  auto escaped = [&](char32_t c) {
    out += c < 0x80 ? "\\x" : "\\u";
    for (int shift = c < 0x80 ? 4 : 12; shift >= 0; shift -= 4) out += hex[(c >> shift) & 15];
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7f) {
      switch (b) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: escaped(b);
      }
      continue;
    }
    // C1 controls (U+0080..U+009F), the Unicode line and paragraph separators and the
    // direction overrides, which would break or reorder a line where a viewer shows it.
    if (b == 0xc2 && i + 1 < text.size()) {
      auto c = static_cast<unsigned char>(text[i + 1]);
      if (c >= 0x80 && c <= 0x9f) {
        escaped(c);
        ++i;
        continue;
      }
    }
    if ((b == 0xe2) && i + 2 < text.size()) {
      auto c1 = static_cast<unsigned char>(text[i + 1]), c2 = static_cast<unsigned char>(text[i + 2]);
      char32_t cp = (char32_t{0x2} << 12) | (char32_t{c1 & 0x3fu} << 6) | (c2 & 0x3fu);
      if ((cp >= 0x2028 && cp <= 0x202e) || cp == 0x200e || cp == 0x200f || (cp >= 0x2066 && cp <= 0x2069)) {
        escaped(cp);
        i += 2;
        continue;
      }
    }
    out += static_cast<char>(b);
  }
  return out;
}

void setup_error_log(const std::filesystem::path& file, std::size_t max_size, std::size_t max_files) {
  auto sink = std::make_shared<ErrorFileSink>(file, max_size, max_files);
  sink->set_level(spdlog::level::err);
  LogState& s = state();
  std::lock_guard lock(s.mutex);
  if (s.file_sink) s.fan_out->remove_sink(s.file_sink);
  s.file_sink = sink;
  s.fan_out->add_sink(sink);
}

void close_error_log() {
  LogState& s = state();
  std::lock_guard lock(s.mutex);
  if (s.file_sink) s.fan_out->remove_sink(s.file_sink);
  s.file_sink.reset();
}

void rewrite_error_log(const std::filesystem::path& file,
                       const std::function<std::string(const std::string& current)>& make) {
  std::shared_ptr<ErrorFileSink> sink;
  {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    sink = s.file_sink;
  }
  std::error_code ec;
  if (sink && std::filesystem::equivalent(sink->file(), file, ec)) {
    sink->rewrite(make);
    return;
  }
  ErrorFileSink::replace(file, make);  // a file nobody logs into now
}

std::shared_ptr<spdlog::logger> logger(std::string_view name) {
  LogState& s = state();
  std::lock_guard lock(s.mutex);
  if (auto it = s.loggers.find(name); it != s.loggers.end()) return it->second;
  auto l = std::make_shared<spdlog::logger>(std::string(name), s.fan_out);
  l->set_level(spdlog::level::info);
  s.loggers.emplace(std::string(name), l);
  return l;
}

LiveSinkId attach_live_sink(std::function<void(const std::string& line)> on_record) {
  auto sink = std::make_shared<CallbackSink>(std::move(on_record));
  sink->set_level(spdlog::level::err);
  LogState& s = state();
  std::lock_guard lock(s.mutex);
  LiveSinkId id = s.next_id++;
  s.live.emplace(id, sink);
  s.fan_out->add_sink(sink);
  return id;
}

void detach_live_sink(LiveSinkId id) {
  LogState& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.live.find(id);
  if (it == s.live.end()) return;
  // dist_sink takes its own lock, so no record is being delivered to the sink once this returns.
  s.fan_out->remove_sink(it->second);
  s.live.erase(it);
}

LiveLog::LiveLog(Post post, std::function<void(std::vector<std::string>&& lines, std::size_t dropped)> show,
                 std::size_t limit)
    : lines_(std::move(post),
             [show = std::move(show)](std::vector<std::string>&& lines, std::size_t dropped) {
               if (!lines.empty() || dropped > 0) show(std::move(lines), dropped);
             },
             limit) {
  // On the logging thread: only the buffer is touched there.
  sink_ = attach_live_sink([this](const std::string& line) { lines_.push(line); });
}

void LiveLog::close() {
  // The sink first: once it is detached no logging thread is inside push any more.
  if (sink_) detach_live_sink(std::exchange(sink_, 0));
  lines_.close();
}

}  // namespace harbix::app
