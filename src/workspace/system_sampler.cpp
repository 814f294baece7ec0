#include "workspace/system_sampler.h"

#include <stdexcept>
#include <utility>


#include "app/globals.h"
#include "platform/process.h"
#include "app/logging.h"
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

BasicInfo read_basic_info(const CommandRun& run, ssh::sshClient* root_shell) {
  BasicInfo info = parse_basic_info(run(basic_info_command(), {}));
  if (info.ethernet.empty() && root_shell) {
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

SystemSampler::SystemSampler(CommandRun run, const Sample& first, app::Post post,
                             std::function<void(const Readings&)> show)
    : run_(std::move(run)),
      tracker_(first),
      delivery_(std::move(post), [show = std::move(show)](std::vector<Readings>&& items, std::size_t) {
        // GUI thread: every reading in order, so a value one of them left unset still shows
        // the one before.
        for (const Readings& r : items) show(r);
      }) {}

SystemSampler::~SystemSampler() { stop(); }

void SystemSampler::start() {
  thread_ = std::jthread([this](std::stop_token stop) { loop(std::move(stop)); });
}

void SystemSampler::set_interval(int seconds) {
  {
    std::lock_guard lock(mutex_);
    interval_.store(std::max(seconds, 0));
  }
  wake_.notify_all();
}

void SystemSampler::stop() {
  {
    std::lock_guard lock(mutex_);
    running_.store(false);
  }
  if (thread_.joinable()) {
    thread_.request_stop();
    wake_.notify_all();
    thread_.join();
  }
  delivery_.close();
}

void SystemSampler::loop(std::stop_token stop) {
  using namespace std::chrono;
  // Named so that it can be told apart in `top -H` and in the tests.
  platform::name_this_thread(kThreadName);
  while (running_.load() && !stop.stop_requested()) {
    Readings readings;
    try {
      Sample sample = read_sample(run_, stop);
      readings = tracker_.update(sample);
    } catch (const std::exception& e) {
      if (running_.load()) app::logger()->error("system monitor: {}", e.what());
      return;  // the window keeps its last values
    }
    if (!running_.load()) return;
    delivery_.push(std::move(readings));  // posted from the sampling thread to the GUI thread
    samples_.fetch_add(1);

    // The next sample starts only after this one came back, however short the interval.
    std::unique_lock lock(mutex_);
    const auto start = steady_clock::now();
    auto due = [&] { return !running_.load() || steady_clock::now() - start >= seconds(interval_.load()); };
    while (!stop.stop_requested() && !due()) wake_.wait_until(lock, stop, start + seconds(interval_.load()), due);
  }
}

}  // namespace harbix::workspace
