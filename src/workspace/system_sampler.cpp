#include "workspace/system_sampler.h"

#include <stdexcept>
#include <thread>
#include <utility>

#include "app/globals.h"
#include "app/logging.h"
#include "platform/process.h"
#include "ssh/error.h"
#include "ssh/remote_command.h"
#include "ssh/ssh_client.h"

namespace harbix::workspace {

CommandRun session_run(std::shared_ptr<ssh::sshClient> conn) {
  return [conn = std::move(conn)](const std::string& command, std::stop_token stop) {
    auto transport = conn->ssh->get_transport();
    if (!transport) throw ssh::Error(ssh::Error::Kind::closed, "Not connected");
    ssh::CommandOptions options;
    options.stop = std::move(stop);
    ssh::CommandResult result = ssh::run_command(*transport, command, options);
    if (result.cancelled) throw ssh::Error(ssh::Error::Kind::cancelled, "cancelled");
    if (result.timed_out) throw ssh::Error(ssh::Error::Kind::timeout, "the server did not answer in time");
    if (result.truncated) throw std::runtime_error("the server's answer is too long");
    // The exit status is not asked for: a tool missing on the server (lsscsi) only empties
    // its part of the answer.
    return std::move(result.out);
  };
}

BasicInfo read_basic_info(const CommandRun& run, ssh::sshClient* root_shell, std::stop_token stop) {
  BasicInfo info = parse_basic_info(run(basic_info_command(), stop));
  if (info.ethernet.empty() && root_shell && !stop.stop_requested()) {
    try {
      info.ethernet = clean_root_ethernet(root_shell->server_recv(std::string(kEthernetCommand)));
    } catch (const std::exception& e) {
      // The popup then lists nothing; the window itself does not need it.
      app::logger()->error("{}: {}", root_shell->host.get(), e.what());
    }
  }
  return info;
}

Sample read_sample(const CommandRun& run, std::stop_token stop) { return parse_sample(run(sample_command(), stop)); }

LinkDetails read_link_details(ssh::sshClient& conn, const std::string& interface_name) {
  const std::string command = ethtool_command(interface_name);
  if (conn.username.get() == app::globals.vdi_user.get()) return parse_ethtool(conn.server_recv(command));
  auto transport = conn.ssh->get_transport();
  if (!transport) throw ssh::Error(ssh::Error::Kind::closed, "Not connected");
  return parse_ethtool(ssh::run_command(*transport, command).out);
}

SystemSampler::State::State(CommandRun command_run, const Sample& first, app::Post post,
                            std::function<void(const Readings&)> show)
    : run(std::move(command_run)),
      tracker(first),
      delivery(std::move(post), [show = std::move(show)](std::vector<Readings>&& items, std::size_t) {
        // GUI thread: every reading in order, so a value one of them left unset still shows
        // the one before.
        for (const Readings& r : items) show(r);
      }) {}

SystemSampler::SystemSampler(CommandRun run, const Sample& first, app::Post post,
                             std::function<void(const Readings&)> show)
    : state_(std::make_shared<State>(std::move(run), first, std::move(post), std::move(show))) {}

SystemSampler::~SystemSampler() { stop(); }

void SystemSampler::start() {
  if (state_->started.exchange(true)) return;
  // The thread keeps the state alive; the window may go first.
  std::thread([state = state_] { loop(state); }).detach();
}

void SystemSampler::set_interval(int seconds) {
  {
    std::lock_guard lock(state_->mutex);
    state_->interval.store(std::max(seconds, 0));
  }
  state_->wake.notify_all();
}

void SystemSampler::stop() {
  {
    std::lock_guard lock(state_->mutex);
    state_->running.store(false);
  }
  state_->stop.request_stop();  // ends the command under way and the wait between samples
  state_->wake.notify_all();
  state_->delivery.close();
  if (!state_->started.load()) state_->ended.store(true);
}

void SystemSampler::loop(const std::shared_ptr<State>& state) {
  using namespace std::chrono;
  // Named so that it can be told apart in `top -H` and in the tests.
  platform::name_this_thread(kThreadName);
  State& s = *state;
  const std::stop_token stop = s.stop.get_token();
  while (s.running.load() && !stop.stop_requested()) {
    Readings readings;
    try {
      Sample sample = read_sample(s.run, stop);
      readings = s.tracker.update(sample);
    } catch (const std::exception& e) {
      if (s.running.load()) app::logger()->error("system monitor: {}", e.what());
      break;  // the window keeps its last values
    }
    if (!s.running.load()) break;
    s.delivery.push(std::move(readings));  // posted from the sampling thread to the GUI thread
    s.samples.fetch_add(1);

    // The next sample starts only after this one came back, however short the interval.
    std::unique_lock lock(s.mutex);
    const auto start = steady_clock::now();
    auto due = [&] { return !s.running.load() || steady_clock::now() - start >= seconds(s.interval.load()); };
    while (!stop.stop_requested() && !due()) s.wake.wait_until(lock, stop, start + seconds(s.interval.load()), due);
  }
  s.ended.store(true);
}

}  // namespace harbix::workspace
