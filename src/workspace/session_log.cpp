#include "workspace/session_log.h"

#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "app/globals.h"
#include "platform/text.h"
#include "ssh/ssh_client.h"
#include "workspace/terminal_look.h"

namespace harbix::workspace {

namespace {

std::tm local_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  return local;
}

std::string formatted(const char* pattern, const std::tm& t) {
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, pattern, &t);
  return std::string(buf, n);
}

bool file_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
}

bool national_chinese(std::string_view encoding) {
  return encoding == "gbk" || encoding == "gb2312" || encoding == "gb18030";
}

}  // namespace

std::filesystem::path session_log_path(const std::filesystem::path& folder, std::string_view host, std::tm local) {
  std::string name;
  for (char c : host) name += file_name_char(c) ? c : '_';
  if (name.empty()) name = "_";
  return folder / (name + "-" + formatted("%Y%m%d-%H%M%S", local) + ".log");
}

std::string session_log_header(std::string_view host, std::string_view user, std::tm local) {
  return "主机: " + std::string(host) + "  用户: " + std::string(user) +
         "  开始时间: " + formatted("%Y-%m-%d %H:%M:%S", local);
}

std::string mask_secrets(std::string line, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    for (std::size_t at = line.find(secret); at != std::string::npos; at = line.find(secret, at + kMaskedSecret.size()))
      line.replace(at, secret.size(), kMaskedSecret);
  }
  return line;
}

SessionLog::SessionLog(const std::filesystem::path& folder, Info info)
    : info_(std::move(info)), encoding_(info_.encoding) {
  const std::tm now = local_now();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw std::runtime_error(folder.string() + ": " + ec.message());
  // A second log of the host within the same second gets a number of its own, never the
  // first one's file.
  path_ = session_log_path(folder, info_.host, now);
  for (int n = 2; std::filesystem::exists(path_); ++n) {
    std::filesystem::path numbered = path_;
    numbered.replace_extension();
    path_ = numbered.string() + "-" + std::to_string(n) + ".log";
  }
  file_.open(path_, std::ios::binary | std::ios::out);
  if (!file_) throw std::runtime_error(path_.string() + ": cannot be created");
  file_ << session_log_header(info_.host, info_.user, now) << '\n';
  file_.flush();
  writer_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

SessionLog::~SessionLog() {
  writer_.request_stop();
  wake_.notify_all();
  if (writer_.joinable()) writer_.join();
}

// On the transport's pump thread (output) or the thread that types (a secret): only queued.
void SessionLog::output(std::string_view bytes) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back({std::string(bytes), false});
    ++queued_;
  }
  wake_.notify_one();
}

void SessionLog::typed_secret() {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back({{}, true});
    ++queued_;
  }
  wake_.notify_one();
}

void SessionLog::set_encoding(std::string encoding) {
  std::lock_guard lock(mutex_);
  encoding_ = std::move(encoding);
}

void SessionLog::flush() {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = queued_;
  done_.wait(lock, [&] { return written_ >= target || !writer_.joinable(); });
}

// The writer's thread.
void SessionLog::run(std::stop_token stop) {
  for (;;) {
    std::deque<Piece> pieces;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, stop, [&] { return !queue_.empty(); });
      pieces.swap(queue_);
      info_.encoding = encoding_;
    }
    const std::size_t count = pieces.size();
    write_pieces(pieces);
    {
      std::lock_guard lock(mutex_);
      written_ += count;
    }
    done_.notify_all();
    if (stop.stop_requested()) {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) break;
    }
  }
  // The line the shell had begun when the log ended.
  if (!lines_.partial().empty()) write_line(lines_.take_partial());
  file_.flush();
}

void SessionLog::write_pieces(std::deque<Piece>& pieces) {
  for (const Piece& piece : pieces) {
    if (piece.secret) {
      lines_.insert(kMaskedSecret);
      continue;
    }
    for (const std::string& line : lines_.feed(stripper_.feed(piece.bytes))) write_line(line);
  }
  file_.flush();
}

std::shared_ptr<SessionLog> start_session_log(const ssh::sshClient& session, const std::filesystem::path& folder,
                                              std::optional<std::string> encoding) {
  SessionLog::Info info;
  info.host = session.host.get();
  info.user = session.username.get();
  info.encoding = encoding ? *encoding : tab_encoding(app::globals.term_encoding.get());
  // The one password the program types into a shell. The login's own never goes through the
  // shell, and masking it would also blank every word of the output that happens to equal it.
  info.secrets = {app::globals.vdi_root_pwd.get()};
  return std::make_shared<SessionLog>(folder, std::move(info));
}

void SessionLog::write_line(const std::string& line) {
  std::string text = line;
  // Whole lines only, so that a character split between two reads is whole again here.
  if (national_chinese(info_.encoding))
    if (auto utf8 = platform::gbk_to_utf8(text)) text = *utf8;
  file_ << mask_secrets(std::move(text), info_.secrets) << '\n';
}

}  // namespace harbix::workspace
