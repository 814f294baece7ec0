#include "workspace/collect.h"

#include <algorithm>
#include <atomic>
#include <exception>

#include "app/globals.h"
#include "app/utils.h"
#include "app/worker_pool.h"
#include "ssh/client.h"
#include "ssh/error.h"
#include "ssh/remote_command.h"
#include "ssh/ssh_client.h"
#include "ssh/transport.h"

namespace harbix::workspace {

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds limit_of(const CollectOptions& options) {
  if (options.timeout) return *options.timeout;
  const int seconds = app::globals.timeout.load();
  return std::chrono::seconds(seconds > 0 ? seconds : 10);
}

std::string seconds_text(std::chrono::milliseconds limit) {
  return app::shortest_decimal(double(limit.count()) / 1000.0);
}

}  // namespace

HostRun run_on_host(const std::string& host, const Session& session, const std::string& command,
                    const CollectOptions& options) {
  HostRun run;
  run.host = host;
  // A lost or closed session is not asked: the keepalive has given it up already.
  const auto transport = session && session->is_connected() ? session->ssh->get_transport() : nullptr;
  if (!transport) {
    run.state = RunState::not_connected;
    run.error = kRunNotConnectedNote;
    return run;
  }
  const auto limit = limit_of(options);
  const auto start = Clock::now();
  try {
    ssh::CommandOptions command_options;
    command_options.timeout = limit;
    command_options.max_output = options.max_output;
    ssh::CommandResult result = ssh::run_command(*transport, command, command_options);
    run.out = std::move(result.out);
    run.err = std::move(result.err);
    run.exit_status = result.exit_status;
    if (result.timed_out) {
      run.state = RunState::timed_out;
      run.error = "超过 " + seconds_text(limit) + " 秒未结束";
    } else if (result.truncated) {
      run.state = RunState::truncated;
      run.error = "输出超过 " + std::to_string(options.max_output) + " 字节，已结束";
    } else {
      run.state = result.exit_status == 0 ? RunState::ok : RunState::failed;
    }
  } catch (const ssh::Error& e) {
    run.state = e.kind() == ssh::Error::Kind::timeout ? RunState::timed_out : RunState::lost;
    run.error = e.what();
  } catch (const std::exception& e) {
    run.state = RunState::lost;
    run.error = e.what();
  }
  run.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return run;
}

struct CollectRun::Shared {
  std::atomic<bool> stopped{false};
  app::Post post;
  std::function<void()> done;
};

CollectRun::CollectRun(app::Post post, Events events, std::vector<CollectTarget> targets, std::string command,
                       CollectOptions options)
    : shared_(std::make_shared<Shared>()), total_(targets.size()) {
  shared_->post = post;
  shared_->done = std::move(events.done);
  auto results = std::move(events.results);
  // The jobs may outlive this object (a command still running when the window closes), so
  // they share the batcher; closing it here ends every drain.
  batcher_ = std::make_shared<app::Batcher<HostRun>>(post, [results](std::vector<HostRun>&& runs, std::size_t) {
    if (results) results(std::move(runs));
  });
  options.threads = std::clamp<std::size_t>(options.threads, 1, std::max<std::size_t>(1, targets.size()));
  pool_ = std::make_shared<app::WorkerPool>(options.threads);
  auto shared_command = std::make_shared<const std::string>(std::move(command));
  std::vector<app::WorkerPool::Job> jobs;
  jobs.reserve(targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    jobs.push_back([shared = shared_, batcher = batcher_, i, target = std::move(targets[i]), shared_command,
                    options](std::stop_token) {
      if (shared->stopped) return;
      // On a pool thread: the result joins the batch the GUI thread drains.
      HostRun run = run_on_host(target.first, target.second, *shared_command, options);
      run.index = i;
      batcher->push(std::move(run));
    });
  }
  pool_->post_batch(std::move(jobs), [shared = shared_](bool) {
    // From the thread that ended the last job (or from stop()): after every result, since the
    // batcher's wake-up, if one is pending, was posted before this.
    shared->post([shared] {
      if (!shared->stopped && shared->done) shared->done();
    });
  });
}

CollectRun::~CollectRun() {
  shared_->stopped = true;
  batcher_->close();
  // Stopping joins the workers, which may be inside a command: not on the GUI thread.
  app::new_thread([pool = std::move(pool_)] { pool->stop(); });
}

}  // namespace harbix::workspace
