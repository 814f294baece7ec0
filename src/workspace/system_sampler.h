#pragma once
// The system monitor's work on its session: the blocking reads of the basic information and
// of a sample (for workers), the interface details, and the sampling thread that reads a
// sample, turns it into readings and hands them to the window, again and again until it is
// stopped. Stopping never waits: it cancels the command under way and closes the delivery, and
// the thread, which owns everything it uses, ends on its own a moment later; nothing it reads
// after the stop reaches the window.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "app/delivery.h"
#include "workspace/sample_tracker.h"
#include "workspace/system_probe.h"

namespace harbix::ssh {
class sshClient;
}

namespace harbix::workspace {

// Runs one command and returns its standard output; throws with the error's text when the
// command cannot run or fails. A requested stop ends a command under way.
using CommandRun = std::function<std::string(const std::string& command, std::stop_token stop)>;

// Commands on the session's command channel, under the configured time limit.
CommandRun session_run(std::shared_ptr<ssh::sshClient> conn);

// The basic information; when the Ethernet part is blank (lspci needs root there), it is
// asked again through the session's root shell. Throws on failure.
BasicInfo read_basic_info(const CommandRun& run, ssh::sshClient* root_shell, std::stop_token stop = {});
Sample read_sample(const CommandRun& run, std::stop_token stop = {});
// The VDI user's sessions read it through the root shell, others on the command channel.
LinkDetails read_link_details(ssh::sshClient& conn, const std::string& interface_name);

class SystemSampler {
 public:
  static constexpr const char* kThreadName = "system-monitor";  // at most 15 characters
  // `show` runs on the GUI thread (through `post`) with each reading, in order.
  SystemSampler(CommandRun run, const Sample& first, app::Post post, std::function<void(const Readings&)> show);
  ~SystemSampler();  // stop()
  SystemSampler(const SystemSampler&) = delete;
  SystemSampler& operator=(const SystemSampler&) = delete;

  void start();
  // Seconds between the end of one sample and the start of the next; 0 reads again at once.
  // Any thread; a wait under way is cut short to the new interval.
  void set_interval(int seconds);
  // Clears the running flag, cancels a command under way and closes the delivery: no reading
  // is delivered afterwards. Returns at once; the thread ends by itself. GUI thread.
  void stop();
  bool running() const { return state_->running.load(); }
  // Samples read and handed on so far (tests).
  std::uint64_t samples() const { return state_->samples.load(); }
  // Whether the thread has ended (tests).
  bool ended() const { return state_->ended.load(); }

 private:
  // Shared by the window and the thread: whichever goes last frees it.
  struct State {
    State(CommandRun command_run, const Sample& first, app::Post post, std::function<void(const Readings&)> show);
    CommandRun run;
    SampleTracker tracker;
    app::Batcher<Readings> delivery;
    std::atomic<bool> running{true};
    std::atomic<bool> started{false};
    std::atomic<bool> ended{false};
    std::atomic<int> interval{2};
    std::atomic<std::uint64_t> samples{0};
    std::mutex mutex;
    std::condition_variable_any wake;
    std::stop_source stop;
  };
  static void loop(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
};

}  // namespace harbix::workspace
