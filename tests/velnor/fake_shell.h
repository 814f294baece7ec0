#pragma once
// A shell channel over a socket pair, for server tests that need no SSH: the test writes the
// "remote output" into peer() and reads what the page typed from it.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "velnor/channel.h"
#include "velnor/encoding.h"

namespace harbix::test {

class FakeShell : public velnor::ShellChannel {
 public:
  FakeShell() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) throw std::runtime_error("socketpair");
    mine_ = fds[0];
    peer_ = fds[1];
    ::fcntl(mine_, F_SETFL, ::fcntl(mine_, F_GETFL) | O_NONBLOCK);
  }
  ~FakeShell() override {
    ::close(mine_);
    if (peer_ >= 0) ::close(peer_);
  }
  int readiness_fd() const override { return mine_; }
  std::optional<std::size_t> read(std::string& out, std::size_t max) override {
    std::size_t before = out.size();
    out.resize(before + max);
    ssize_t n = ::recv(mine_, out.data() + before, max, 0);
    out.resize(before + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::nullopt;
    if (n < 0) throw velnor::ChannelError("recv failed", true);
    return static_cast<std::size_t>(n);
  }
  std::size_t write(std::string_view bytes) override {
    std::size_t take = std::min(bytes.size(), max_write.load());
    ++write_calls;
    if (take == 0) return 0;
    ssize_t n = ::send(mine_, bytes.data(), take, MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;  // full, as a channel's window
    if (n < 0) throw velnor::ChannelError("send failed", true);
    return static_cast<std::size_t>(n);
  }
  void resize(int columns, int rows) override {
    std::lock_guard lock(mutex_);
    sizes_.emplace_back(columns, rows);
  }

  int peer() const { return peer_; }
  void say(const std::string& text) { ::send(peer_, text.data(), text.size(), MSG_NOSIGNAL); }
  void hang_up() {
    ::close(peer_);
    peer_ = -1;
  }
  // Reads what the page typed until `count` bytes arrived.
  std::string typed(std::size_t count) {
    std::string out;
    char buf[4096];
    while (out.size() < count) {
      ssize_t n = ::recv(peer_, buf, std::min(sizeof buf, count - out.size()), 0);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  std::vector<std::pair<int, int>> sizes() {
    std::lock_guard lock(mutex_);
    return sizes_;
  }

  std::atomic<std::size_t> max_write{SIZE_MAX};
  std::atomic<int> write_calls{0};

 private:
  int mine_ = -1, peer_ = -1;
  std::mutex mutex_;
  std::vector<std::pair<int, int>> sizes_;
};

// Hands out FakeShells and counts logins. A password of "wrong" fails as a bad login does;
// refuse_with() makes every login fail with that text; hold() keeps logins waiting (a slow
// server) until let_go().
class FakeBackend : public velnor::LoginBackend {
 public:
  velnor::Attachment login(const velnor::LoginRequest& request) override {
    ++logins;
    {
      std::unique_lock lock(mutex_);
      ++waiting;
      gate_.wait(lock, [&] { return !held_; });
      --waiting;
      if (throw_other_) throw 42;  // not a std::exception
      if (!refusal_.empty()) throw velnor::LoginError(refusal_);
    }
    if (request.password == "wrong") throw velnor::LoginError("Authentication failed.");
    auto shell = std::make_shared<FakeShell>();
    {
      std::lock_guard lock(mutex_);
      shells_.push_back(shell);
    }
    velnor::Attachment a;
    a.channel = shell;
    // As the SSH backend does: the page's choice, else what the shell says (UTF-8 here).
    a.encoding = request.encoding.empty() ? "utf-8" : request.encoding;
    a.encode_input = velnor::input_encoder(a.encoding);
    a.destination = request.hostname + ":" + std::to_string(request.port);
    a.release = [this] { ++released; };
    return a;
  }
  std::shared_ptr<FakeShell> last() {
    std::lock_guard lock(mutex_);
    return shells_.empty() ? nullptr : shells_.back();
  }
  void refuse_with(std::string text) {
    std::lock_guard lock(mutex_);
    refusal_ = std::move(text);
  }
  void throw_other(bool on) {
    std::lock_guard lock(mutex_);
    throw_other_ = on;
  }
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void let_go() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    gate_.notify_all();
  }
  std::atomic<int> logins{0};
  std::atomic<int> released{0};
  std::atomic<int> waiting{0};

 private:
  std::mutex mutex_;
  std::condition_variable gate_;
  bool held_ = false;
  bool throw_other_ = false;
  std::string refusal_;
  std::vector<std::shared_ptr<FakeShell>> shells_;
};

}  // namespace harbix::test
