#pragma once
// "执行并汇总": one command run once on each session of a target, on an exec channel of its own
// (never typed into the shells), at most `threads` hosts at a time on a worker pool, each under
// the command time limit. What each host did comes back as a HostRun: its exit status, how long
// it ran, its output, or why it failed. The window that shows them owns a CollectRun and gets
// the results on the GUI thread through its Post, batched, and nothing once it is gone.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/delivery.h"

namespace harbix::ssh {
class sshClient;
}

namespace harbix::app {
class WorkerPool;
}

namespace harbix::workspace {

inline constexpr std::string_view kRunNotConnected = "未连接";
inline constexpr std::string_view kRunNotConnectedNote = "会话未连接，命令未执行";
inline constexpr std::string_view kRunTimedOut = "超时";
inline constexpr std::string_view kRunLost = "连接异常";
inline constexpr std::string_view kRunTruncated = "输出过长";
inline constexpr std::string_view kRunNoStatus = "无退出码";

enum class RunState {
  ok,             // exit status 0
  failed,         // another exit status, or none (ended by a signal)
  timed_out,      // still running at the time limit: ended there
  truncated,      // more output than kept: ended there
  not_connected,  // the session was not live: nothing ran
  lost,           // the connection failed under the command (or no channel could be opened)
};

struct HostRun {
  std::size_t index = 0;  // the host's place in the target, for a stable order
  std::string host;
  RunState state = RunState::not_connected;
  std::optional<int> exit_status;
  std::chrono::milliseconds elapsed{0};
  std::string out;    // standard output
  std::string err;    // error output
  std::string error;  // why it failed, when the host said nothing (the SSH core's own text)
};

struct CollectOptions {
  std::size_t threads = 1;
  // Unset: the configured command timeout.
  std::optional<std::chrono::milliseconds> timeout;
  // Standard output kept per host; a command that prints more is ended there.
  std::size_t max_output = 1u << 20;
};

using Session = std::shared_ptr<ssh::sshClient>;
using CollectTarget = std::pair<std::string, Session>;

// Runs `command` on the session's connection and waits for it: a worker's call.
HostRun run_on_host(const std::string& host, const Session& session, const std::string& command,
                    const CollectOptions& options);

class CollectRun {
 public:
  struct Events {
    // GUI thread: the runs that ended since the last call, in the order they ended.
    std::function<void(std::vector<HostRun>&& runs)> results;
    // GUI thread, once, after the last result.
    std::function<void()> done;
  };

  // Starts at once: one job per target on a pool of options.threads workers. GUI thread.
  CollectRun(app::Post post, Events events, std::vector<CollectTarget> targets, std::string command,
             CollectOptions options);
  // GUI thread, never waits: hosts whose turn has not come are not started, commands already
  // running end on their own (at the latest at their time limit), and nothing more is delivered.
  ~CollectRun();
  CollectRun(const CollectRun&) = delete;
  CollectRun& operator=(const CollectRun&) = delete;

  std::size_t total() const { return total_; }

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<app::WorkerPool> pool_;
  std::shared_ptr<app::Batcher<HostRun>> batcher_;
  std::size_t total_ = 0;
};

}  // namespace harbix::workspace
