#include "monitor/cluster_loop.h"

#include <libssh/libssh.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/logging.h"
#include "platform/descriptor.h"
#include "platform/poll.h"
#include "platform/wakeup.h"
#include "ssh/error.h"
#include "ssh/host_key.h"
#include "ssh/known_hosts.h"
#include "ssh/transport.h"

namespace harbix::monitor {

namespace {

using ssh::libssh_text;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// libssh may finish a step with the next step's input already read from the socket, where
// poll() cannot see it: nodes with a step under way are driven at least this often.
constexpr auto kTick = 200ms;
// Output kept of one command; a sample is five short lines.
constexpr std::size_t kOutputCap = 64 * 1024;

struct SessionFree {
  void operator()(ssh_session s) const {
    ssh_disconnect(s);
    ssh_free(s);
  }
};
struct ChannelFree {
  void operator()(ssh_channel c) const { ssh_channel_free(c); }
};

enum class Phase { connect, auth, open, exec, read, idle, done };

struct Node {
  std::size_t index = 0;
  NodeLogin login;
  Phase phase = Phase::connect;
  // Declared before the channel, so that the channel goes first.
  std::unique_ptr<ssh_session_struct, SessionFree> session;
  std::unique_ptr<ssh_channel_struct, ChannelFree> channel;
  bool tcp_up = false;  // the connect() under way finished (the socket was writable once)
  bool ready = false;   // its socket had an event in the last poll
  Clock::time_point deadline{}, next_cycle{};
  bool discovering = false;
  std::string command, out, err;
  std::string sample_command;
  std::int64_t ssd_io = 0, ssd_clock = 0, sata_io = 0, sata_clock = 0;
};

// The program's check of a server's key, without ever waiting for the engineer: this thread
// drives every node. Without the program's check, unknown keys are remembered for the loop's
// life and a changed one is refused, as a client of the engine does.
void check_host_key(ssh_session s, const NodeLogin& login, ssh::KnownHostsPolicy* known,
                    ssh::RememberPolicy& remembered) {
  ssh::HostKey key = ssh::server_host_key(s, login.host, login.port);
  key.session = s;
  if (known)
    known->check(key, ssh::KnownHostsPolicy::Asking::never, nullptr);
  else
    remembered.check(key);
}

}  // namespace

struct ClusterLoop::State {
  std::vector<Node> nodes;
  Report report;
  ClusterLoopOptions options;
  std::atomic<int> interval{2};
  std::atomic<bool> stopping{false};
  std::atomic<std::uint64_t> samples{0};
  platform::Wakeup wake;
  std::shared_ptr<ssh::KnownHostsPolicy> known_hosts;
  ssh::RememberPolicy remembered;

  std::mutex report_mutex;
  bool reports_closed = false;
  std::mutex end_mutex;
  std::condition_variable ended_cv;
  bool ended = false;

  void run();
  void send(const NodeReport& r) {
    std::lock_guard lock(report_mutex);
    if (!reports_closed && report) report(r);
  }
  void status(Node& n, NodeStatus s) {
    NodeReport r;
    r.index = n.index;
    r.status = s;
    send(r);
  }
  void finish(Node& n) {
    n.phase = Phase::done;
    n.channel.reset();
    n.session.reset();
  }
  void fail_connect(Node& n, const std::string& text) {
    app::logger()->error("SSH连接失败 {}: {}", n.login.host, text);
    status(n, NodeStatus::disconnected);
    finish(n);
  }
  void fail_host_key(Node& n, const std::string& text) {
    app::logger()->error("SSH连接失败 {}: {}", n.login.host, text);
    status(n, NodeStatus::error);
    finish(n);
  }
  void fail_task(Node& n, const std::string& text) {
    app::logger()->error("监控主机时发生未知错误 {}: {}", n.login.host, text);
    status(n, NodeStatus::error);
    finish(n);
  }

  void begin(Node& n, Clock::time_point now);
  void drive(Node& n, Clock::time_point now);
  void start_command(Node& n, const std::string& command, bool discovery, Clock::time_point now);
  // A command ended: with its exit status when the node sent one, or `failure` text when the
  // channel failed or the deadline passed.
  void command_done(Node& n, std::optional<int> exit_status, const std::string& failure, Clock::time_point now);
  void discovered(Node& n, std::optional<int> exit_status, const std::string& failure, Clock::time_point now);
  void sampled(Node& n, std::optional<int> exit_status, const std::string& failure);
  void wait_next(Node& n, Clock::time_point now);
  bool read_channel(Node& n, std::string& failure);
};

void ClusterLoop::State::begin(Node& n, Clock::time_point now) {
  n.session.reset(ssh_new());
  ssh_session s = n.session.get();
  if (!s) return fail_connect(n, "Could not create an SSH session");
  unsigned int port = static_cast<unsigned int>(n.login.port);
  int on = 1;
  bool no = false;
  ssh_options_set(s, SSH_OPTIONS_HOST, n.login.host.c_str());
  ssh_options_set(s, SSH_OPTIONS_PORT, &port);
  ssh_options_set(s, SSH_OPTIONS_USER, n.login.username.c_str());
  ssh_options_set(s, SSH_OPTIONS_NODELAY, &on);
  // The user's ~/.ssh/config must not change what the program does.
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
  ssh_set_blocking(s, 0);
  if (known_hosts) known_hosts->prepare(s);
  if (n.login.port <= 0 || n.login.port > 65535) return fail_connect(n, "Invalid port");
  n.phase = Phase::connect;
  n.deadline = now + options.login_timeout;
  drive(n, now);
}

void ClusterLoop::State::start_command(Node& n, const std::string& command, bool discovery, Clock::time_point now) {
  n.command = command;
  n.discovering = discovery;
  n.out.clear();
  n.err.clear();
  n.channel.reset();
  n.deadline = now + options.command_timeout;
  n.phase = Phase::open;
}

void ClusterLoop::State::wait_next(Node& n, Clock::time_point now) {
  n.channel.reset();
  n.phase = Phase::idle;
  // The interval current now: an applied value counts from the next wait on.
  n.next_cycle = now + std::chrono::seconds(std::max(1, interval.load()));
}

bool ClusterLoop::State::read_channel(Node& n, std::string& failure) {
  char buffer[16384];
  for (int is_stderr = 0; is_stderr <= 1; ++is_stderr) {
    std::string& sink = is_stderr ? n.err : n.out;
    while (true) {
      const int got = ssh_channel_read_nonblocking(n.channel.get(), buffer, sizeof buffer, is_stderr);
      if (got == SSH_ERROR) {
        failure = libssh_text(n.session.get(), "The channel failed");
        return false;
      }
      if (got <= 0) break;  // nothing more now, or end of file
      if (sink.size() < kOutputCap) sink.append(buffer, std::min<std::size_t>(got, kOutputCap - sink.size()));
    }
  }
  return true;
}

void ClusterLoop::State::drive(Node& n, Clock::time_point now) {
  while (true) {
    ssh_session s = n.session.get();
    switch (n.phase) {
      case Phase::connect: {
        const int rc = ssh_connect(s);
        if (rc == SSH_AGAIN) {
          if (now >= n.deadline) return fail_connect(n, "Timeout connecting to " + n.login.host);
          return;
        }
        if (rc != SSH_OK) return fail_connect(n, libssh_text(s, "Could not connect"));
        if (ssh_get_fd(s) >= 0) platform::keep_from_children(ssh_get_fd(s));
        try {
          check_host_key(s, n.login, known_hosts.get(), remembered);
        } catch (const std::exception& e) {
          // A refused key is no unreachable node: it shows as the node's error.
          return fail_host_key(n, e.what());
        }
        n.phase = Phase::auth;
        break;
      }
      case Phase::auth: {
        const int rc = ssh_userauth_password(s, nullptr, n.login.password.c_str());
        if (rc == SSH_AUTH_AGAIN) {
          if (now >= n.deadline) return fail_connect(n, "Timeout during authentication");
          return;
        }
        if (rc != SSH_AUTH_SUCCESS) return fail_connect(n, libssh_text(s, "Authentication failed"));
        if (options.disks) {
          n.sample_command = sampling_command(*options.disks);
          start_command(n, n.sample_command, false, now);
        } else {
          start_command(n, std::string(kDiscoverCommand), true, now);
        }
        break;
      }
      case Phase::open: {
        if (!n.channel) n.channel.reset(ssh_channel_new(s));
        if (!n.channel) return command_done(n, std::nullopt, libssh_text(s, "Could not open a channel"), now);
        const int rc = ssh_channel_open_session(n.channel.get());
        if (rc == SSH_AGAIN) {
          if (now >= n.deadline) return command_done(n, std::nullopt, "Timeout opening a channel", now);
          return;
        }
        if (rc != SSH_OK) return command_done(n, std::nullopt, libssh_text(s, "Could not open a channel"), now);
        n.phase = Phase::exec;
        break;
      }
      case Phase::exec: {
        const int rc = ssh_channel_request_exec(n.channel.get(), n.command.c_str());
        if (rc == SSH_AGAIN) {
          if (now >= n.deadline) return command_done(n, std::nullopt, "Timeout starting the command", now);
          return;
        }
        if (rc != SSH_OK) return command_done(n, std::nullopt, libssh_text(s, "The command could not start"), now);
        n.phase = Phase::read;
        break;
      }
      case Phase::read: {
        std::string failure;
        if (!read_channel(n, failure)) return command_done(n, std::nullopt, failure, now);
        ssh_channel c = n.channel.get();
        if (ssh_channel_is_eof(c)) {
          // The exit status comes after the end of the output, before the channel's close.
          const int status = ssh_channel_get_exit_status(c);
          if (status != -1) return command_done(n, status, {}, now);
          if (ssh_channel_is_closed(c)) return command_done(n, std::nullopt, {}, now);
        } else if (ssh_channel_is_closed(c)) {
          return command_done(n, std::nullopt, libssh_text(s, "The channel was closed"), now);
        }
        if (now >= n.deadline) return command_done(n, std::nullopt, "Timeout waiting for the command", now);
        return;
      }
      case Phase::idle:
        if (now < n.next_cycle) return;
        start_command(n, n.sample_command, false, now);
        break;
      case Phase::done:
        return;
    }
  }
}

void ClusterLoop::State::command_done(Node& n, std::optional<int> exit_status, const std::string& failure,
                                      Clock::time_point now) {
  n.channel.reset();
  if (n.discovering) return discovered(n, exit_status, failure, now);
  sampled(n, exit_status, failure);
  wait_next(n, now);
}

void ClusterLoop::State::discovered(Node& n, std::optional<int> exit_status, const std::string& failure,
                                    Clock::time_point now) {
  if (!failure.empty()) return fail_task(n, failure);
  if (exit_status != 0) {
    app::logger()->error("获取磁盘设备失败: {}", n.err);
    status(n, NodeStatus::error);
    return finish(n);
  }
  const auto disks = parse_data_disks(n.out);
  if (!disks) {
    app::logger()->error("未找到SSD或SATA设备");
    status(n, NodeStatus::error);
    return finish(n);
  }
  n.sample_command = sampling_command(*disks);
  start_command(n, n.sample_command, false, now);
}

void ClusterLoop::State::sampled(Node& n, std::optional<int> exit_status, const std::string& failure) {
  if (!failure.empty()) {
    app::logger()->error("监控循环错误: {}", failure);
    return;
  }
  if (exit_status != 0) {
    app::logger()->error("命令执行失败: {}", n.err);
    return;
  }
  const SampleParse parsed = parse_sample(n.out);
  if (parsed.fault == SampleFault::line_count) app::logger()->error("命令输出格式错误: {}", n.out);
  if (parsed.fault != SampleFault::none) return;
  const Sample& sample = parsed.sample;
  samples.fetch_add(1);
  NodeReport r;
  r.index = n.index;
  r.cpu = sample.cpu;
  if (!sample.cpu) app::logger()->error("CPU数据处理错误: {}", sample.cpu_error);
  r.mem = sample.mem;
  if (!sample.mem) app::logger()->error("内存数据处理错误: {}", sample.mem_error);
  r.ssd = busy_share(n.ssd_io, n.ssd_clock, sample.ssd_io_ms, sample.clock_ms);
  n.ssd_io = sample.ssd_io_ms;
  n.ssd_clock = sample.clock_ms;
  r.sata = busy_share(n.sata_io, n.sata_clock, sample.sata_io_ms, sample.clock_ms);
  n.sata_io = sample.sata_io_ms;
  n.sata_clock = sample.clock_ms;
  send(r);
}

void ClusterLoop::State::run() {
  auto now = Clock::now();
  for (Node& n : nodes) begin(n, now);
  auto next_tick = now + kTick;
  std::vector<platform::SocketWait> sockets;
  std::vector<Node*> polled;
  while (!stopping.load()) {
    sockets.clear();
    polled.clear();
    now = Clock::now();
    auto wake_at = now + 1h;
    bool busy = false;
    for (Node& n : nodes) {
      if (n.phase == Phase::done) continue;
      if (n.phase == Phase::idle) {
        wake_at = std::min(wake_at, n.next_cycle);
        continue;
      }
      busy = true;
      wake_at = std::min(wake_at, n.deadline);
      const int fd = ssh_get_fd(n.session.get());
      if (fd < 0) continue;
      // Writable is asked for only while a TCP connect is under way or libssh has output
      // queued: a connected socket is nearly always writable.
      const bool want_write =
          (n.phase == Phase::connect && !n.tcp_up) || (ssh_get_poll_flags(n.session.get()) & SSH_WRITE_PENDING);
      sockets.push_back({fd, want_write, {}});
      polled.push_back(&n);
    }
    if (busy) wake_at = std::min(wake_at, next_tick);
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake_at - now).count();
    if (platform::wait_sockets(sockets, wake.fd(), static_cast<int>(std::max<long long>(0, wait)))) wake.clear();
    if (stopping.load()) break;
    for (std::size_t i = 0; i < polled.size(); ++i) {
      const platform::SocketEvents& e = sockets[i].events;
      if (!e.readable && !e.writable) continue;
      polled[i]->ready = true;
      polled[i]->tcp_up = true;  // an event during a connect: it is done, or failed
    }
    now = Clock::now();
    const bool tick = now >= next_tick;
    if (tick) next_tick = now + kTick;
    for (Node& n : nodes) {
      if (n.phase == Phase::done) continue;
      const bool due = n.phase == Phase::idle ? now >= n.next_cycle : (n.ready || tick || now >= n.deadline);
      n.ready = false;
      if (!due) continue;
      try {
        drive(n, now);
      } catch (const std::exception& e) {
        fail_task(n, e.what());
      }
    }
  }
  // The connections end with the loop.
  for (Node& n : nodes) finish(n);
}

ClusterLoop::ClusterLoop(std::vector<NodeLogin> nodes, Report report, ClusterLoopOptions options)
    : state_(std::make_shared<State>()) {
  if (!state_->wake.ok()) throw std::runtime_error(std::string("no wake-up descriptor: ") + std::strerror(errno));
  state_->nodes.resize(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    state_->nodes[i].index = i;
    state_->nodes[i].login = std::move(nodes[i]);
  }
  state_->report = std::move(report);
  state_->interval = options.interval_seconds;
  state_->known_hosts = options.host_keys ? options.host_keys : ssh::program_host_keys();
  state_->options = std::move(options);
  // The thread keeps the state alive: it may outlive this object when it does not end in time.
  std::thread([state = state_] {
    try {
      state->run();
    } catch (const std::exception& e) {
      app::logger()->error("监控循环错误: {}", e.what());
    }
    std::lock_guard lock(state->end_mutex);
    state->ended = true;
    state->ended_cv.notify_all();
  }).detach();
}

ClusterLoop::~ClusterLoop() {
  // A loop already told to stop has had its wait.
  stop(state_->stopping.load() ? std::chrono::milliseconds(0) : std::chrono::milliseconds(1000));
}

void ClusterLoop::set_interval(int seconds) { state_->interval = seconds; }
int ClusterLoop::interval() const { return state_->interval.load(); }
std::uint64_t ClusterLoop::samples() const { return state_->samples.load(); }

bool ClusterLoop::stop(std::chrono::milliseconds limit) {
  {
    std::lock_guard lock(state_->report_mutex);
    state_->reports_closed = true;
  }
  state_->stopping = true;
  state_->wake.raise();
  std::unique_lock lock(state_->end_mutex);
  return state_->ended_cv.wait_for(lock, limit, [this] { return state_->ended; });
}

}  // namespace harbix::monitor
