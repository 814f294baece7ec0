#include "workspace/connections.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "app/logging.h"
#include "app/worker_pool.h"
#include "ssh/known_hosts.h"
#include "ssh/ssh_client.h"
#include "workspace/batch_plan.h"
#include "workspace/broadcast.h"

namespace harbix::workspace {

namespace {

std::optional<int> configured_timeout() {
  int t = app::globals.timeout.load();
  return t > 0 ? std::optional<int>(t) : std::nullopt;
}

}  // namespace

// Workers hold the state through shared pointers and use only `post`, the registry and
// `current`, which are safe from any thread; everything else is the GUI thread's, reached
// from workers through posted calls that check `alive`.
struct Connections::State {
  State(app::Post p, Events e, app::SessionRegistry& r, app::Shared<Session>& c)
      : post(std::move(p)), events(std::move(e)), registry(r), current(c) {}

  app::Post post;
  Events events;
  app::SessionRegistry& registry;
  app::Shared<Session>& current;

  bool alive = true;
  std::vector<Row> rows;
  int online = 0;
  std::uint64_t last_batch = 0;
  std::map<std::uint64_t, std::shared_ptr<app::WorkerPool>> pools;
  std::set<std::string> reconnecting;
  // Rows whose session is not counted in `online` (never logged in, lost, disconnected, found
  // dead): a login that brings one back counts it again, once.
  std::set<std::string> down;
  int auto_tries = 3;
  std::chrono::milliseconds auto_interval{5000};
  std::uint64_t refresh_round = 0;
  std::string key_failure;  // the last passphrase failure of a running batch

  // Closes, pool stops and reconnects. Joinable, so that wait_background can see them end
  // completely (the libraries' own per-thread clean-up included); detached with the engine,
  // since the program's end never waits for them.
  struct Background {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Background> background;

  Row* row(const std::string& host) {
    auto it = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.host == host; });
    return it == rows.end() ? nullptr : &*it;
  }
  // The row still shows this very session (not one registered again under its host).
  bool holds(const std::string& host, const Session& session) {
    const Row* r = row(host);
    return r && r->session == session;
  }
  void ball(const std::string& host, Ball b) {
    if (events.ball) events.ball(host, b);
  }
  void task(const std::string& host, std::string_view t) {
    if (events.task) events.task(host, t);
  }
  void show_online() {
    if (events.online) events.online(online);
  }

  void change_online_count(std::optional<int> n) {
    if (!n) {
      online = 0;
      show_online();
      return;
    }
    online += *n;
    if (online <= 0)
      close_all();
    else
      show_online();
  }

  void in_background(std::function<void()> work) {
    std::erase_if(background, [](Background& b) { return b.done->load(); });  // joins the ended ones
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread([work = std::move(work), done] {
      try {
        work();
      } catch (const std::exception& e) {
        app::logger()->error("background work of the session tree failed: {}", e.what());
      } catch (...) {
        app::logger()->error("background work of the session tree failed");
      }
      done->store(true);
    });
    background.push_back({std::move(thread), std::move(done)});
  }

  void close_all() {
    std::vector<std::pair<std::string, Session>> sessions = registry.snapshot();
    registry.clear();
    rows.clear();
    reconnecting.clear();
    down.clear();
    current = nullptr;
    std::vector<std::shared_ptr<app::WorkerPool>> stopping;
    for (auto& [id, pool] : pools) stopping.push_back(std::move(pool));
    pools.clear();
    online = 0;
    show_online();
    if (events.closed_all) events.closed_all();
    // A close never waits (a login under way on the session fails at once on its shut socket),
    // so the sessions close here; a pool's stop waits for its running jobs, which those
    // failures end, and may not hold up the GUI thread.
    for (const auto& [host, session] : sessions) {
      try {
        session->close();
      } catch (const std::exception& e) {
        app::logger()->error("{}: {}", host, e.what());
      }
    }
    in_background([stopping = std::move(stopping)] {
      for (const auto& pool : stopping) pool->stop();
    });
  }

  // GUI thread, posted from a connection's thread: the link of a session that was online died
  // (reset, closed by the host, or silent through its keepalives).
  void lost(const std::string& host, const Session& session) {
    if (!holds(host, session) || session->is_connected()) return;
    ball(host, Ball::red);
    // Lowered as a failed liveness test lowers it; the workspace stays as it is until the
    // engineer acts, even when nothing is online any more.
    if (down.insert(host).second) online = std::max(0, online - 1);
    show_online();
    if (app::globals.auto_reconnect.get() == "on") start_reconnect(host, session, auto_tries, auto_interval);
  }

  // GUI thread: a login of a red row's session that the tree did not start (a terminal page
  // brought it back) or that it did ("重连", the automatic reconnect).
  void came_back(const std::string& host, const Session& session) {
    if (!holds(host, session) || !session->is_connected()) return;
    ball(host, Ball::green);
    task(host, kTaskOnline);
    if (down.erase(host)) change_online_count(1);
    if (events.reconnected) events.reconnected(host, session);
  }

  // Logs the row's session in again on a thread of its own: `tries` logins, `interval` before
  // each (none before a single one). The row says "连接中" meanwhile, "连接失败" when all failed.
  void start_reconnect(const std::string& host, const Session& session, int tries, std::chrono::milliseconds interval);

  void watch(const std::string& host, const Session& session) {
    std::weak_ptr<State> weak = self;
    // From the thread of a terminal page's login.
    session->set_on_logged_in_again([weak, host, session = std::weak_ptr<ssh::sshClient>(session)] {
      auto state = weak.lock();
      if (!state) return;
      state->post([weak, host, session] {
        auto live = weak.lock();
        auto s = session.lock();
        if (live && s && live->alive) live->came_back(host, s);
      });
    });
    // From the connection's pump thread.
    session->set_on_lost([weak, host, session = std::weak_ptr<ssh::sshClient>(session)](const std::string& why) {
      auto state = weak.lock();
      if (!state) return;
      app::logger()->error("{}: {}", host, why);
      state->post([weak, host, session] {
        auto live = weak.lock();
        auto s = session.lock();
        if (live && s && live->alive) live->lost(host, s);
      });
    });
  }
  std::weak_ptr<State> self;

  // GUI thread, posted by the last job of a batch.
  void batch_ended(std::uint64_t id, bool stopped) {
    auto it = pools.find(id);
    if (it == pools.end()) return;  // close-all took it over
    std::shared_ptr<app::WorkerPool> pool = std::move(it->second);
    pools.erase(it);
    // The pool's threads are idle by now; the one that posted this is leaving its job.
    in_background([pool] { pool->stop(); });
    if (stopped) return;
    if (online > 0) {
      if (events.batch_done) events.batch_done(current.get());
    } else {
      close_all();
    }
    if (!key_failure.empty() && events.notice) events.notice(std::exchange(key_failure, std::string()));
  }
};

// The logins of a batch held back until the engineer answered about their host keys.
struct Connections::Waiting {
  std::mutex mutex;
  std::vector<Row> rows;
  void add(const std::string& host, const Session& session) {
    std::lock_guard lock(mutex);
    rows.push_back({host, session});
  }
  std::vector<Row> take() {
    std::lock_guard lock(mutex);
    return std::move(rows);
  }
};

namespace {

int port_of(const ssh::sshClient& session) {
  try {
    return session.port.value();
  } catch (const std::exception&) {
    return -1;
  }
}

}  // namespace

// One login of a batch, on a pool thread. With `keys`, a login whose new host key must be
// asked about is held in `waiting` (its row stays "连接中") instead of failing.
void Connections::log_in(const std::shared_ptr<State>& state, const std::string& host, const Session& session,
                         std::optional<int> timeout, ssh::HostKeyBatch* keys, Waiting* waiting) {
  // From a pool thread: every row change goes to the GUI thread, in this order.
  state->post([state, host, session] {
    if (!state->alive || !state->holds(host, session)) return;
    state->ball(host, Ball::yellow);
    state->task(host, kTaskConnecting);
  });
  // Closed meanwhile (close-all, the main window's close): no login for it.
  if (state->registry.find(host) != session) return;
  bool ok = false;
  std::string_view failed = kTaskFailed;
  std::string why;
  try {
    session->connect(timeout);
    ok = true;
  } catch (const ssh::PassphraseError& e) {
    // The key's own fault, the same on every host: the row says which.
    failed = e.why() == ssh::PassphraseError::Why::wrong ? ssh::kPassphraseWrong : ssh::kPassphraseNeeded;
    app::logger()->error("{}: {}", host, e.what());
    why = e.what();
  } catch (const std::exception&) {
    if (keys && waiting && keys->deferred(host, port_of(*session))) return waiting->add(host, session);
    // a failed login shows only in the tree
  }
  // Deleted or closed meanwhile: its login must not stay open behind the tree's back.
  if (ok && state->registry.find(host) != session) {
    session->close();
    return;
  }
  state->post([state, host, session, ok, failed, why] {
    if (!state->alive || !state->holds(host, session)) return;
    if (!why.empty()) state->key_failure = why;
    if (ok) {
      state->current = session;
      state->ball(host, Ball::green);
      state->task(host, kTaskOnline);
      state->down.erase(host);
      state->change_online_count(1);
    } else {
      state->ball(host, Ball::red);
      state->task(host, failed);
    }
  });
}

void set_login(ssh::sshClient& session, const ConnectInfo& info) {
  const ssh::AuthMethod method = ssh::auth_method_from_word(info.auth).value_or(ssh::AuthMethod::password);
  session.auth = method;
  session.key_file = method == ssh::AuthMethod::key_file ? info.key_file : std::string();
  session.passphrase = method == ssh::AuthMethod::key_file ? info.passphrase : std::string();
}

Connections::Connections(app::Post post, Events events, app::SessionRegistry& registry, app::Shared<Session>& current)
    : state_(std::make_shared<State>(std::move(post), std::move(events), registry, current)) {
  state_->self = state_;
}

Connections::~Connections() {
  state_->alive = false;
  std::vector<std::shared_ptr<app::WorkerPool>> stopping;
  for (auto& [id, pool] : state_->pools) stopping.push_back(std::move(pool));
  state_->pools.clear();
  if (!stopping.empty())
    state_->in_background([stopping = std::move(stopping)] {
      for (const auto& pool : stopping) pool->stop();
    });
  for (auto& b : state_->background) b.thread.detach();
  state_->background.clear();
}

std::optional<std::vector<std::string>> Connections::start_connect(const ConnectInfo& info) {
  auto& s = *state_;
  auto plan = plan_batch(info, [&](const std::string& host) { return s.registry.contains(host); });
  if (!plan) return std::nullopt;
  std::vector<Row> added;
  for (const auto& host : plan->hosts) {
    auto session = std::make_shared<ssh::sshClient>(host, plan->port, info.user, info.password);
    set_login(*session, info);
    if (s.registry.insert(host, session)) added.push_back({host, session});
  }
  std::vector<std::string> hosts;
  if (added.empty()) return hosts;
  for (const auto& r : added) {
    hosts.push_back(r.host);
    s.rows.push_back(r);
    s.down.insert(r.host);
    s.watch(r.host, r.session);
  }

  // The logins start before the panel draws the rows (a hundred rows take it a few hundred
  // milliseconds): what the workers report is posted, so it reaches the panel after the rows.
  const std::uint64_t id = ++s.last_batch;
  auto pool = std::make_shared<app::WorkerPool>(static_cast<std::size_t>(std::max(1, app::globals.max_thread.load())));
  s.pools[id] = pool;
  const std::optional<int> timeout = configured_timeout();
  // New host keys of the batch are asked about once, together, when its logins have ended.
  std::shared_ptr<ssh::HostKeyBatch> keys;
  if (auto program = ssh::program_host_keys()) keys = std::make_shared<ssh::HostKeyBatch>(program);
  auto waiting = std::make_shared<Waiting>();
  std::vector<app::WorkerPool::Job> jobs;
  for (const auto& [host, session] : added) {
    if (keys) session->ssh->set_missing_host_key_policy(keys);
    jobs.push_back([state = state_, host = host, session = session, timeout, keys, waiting](std::stop_token) {
      log_in(state, host, session, timeout, keys.get(), waiting.get());
    });
  }
  // From the thread that ended the batch's last job (or a stop): the completion step, once.
  auto finish = [state = state_, id](bool stopped) {
    state->post([state, id, stopped] {
      if (state->alive) state->batch_ended(id, stopped);
    });
  };
  pool->post_batch(std::move(jobs), [state = state_, finish, keys, waiting, timeout,
                                     weak_pool = std::weak_ptr<app::WorkerPool>(pool)](bool stopped) {
    if (stopped || !keys) return finish(stopped);
    const std::vector<ssh::HostKey> asked = keys->finish_gathering();
    std::vector<Row> held = waiting->take();
    if (held.empty()) return finish(false);
    // Still on the pool thread of the last job: it waits for the engineer's one answer
    // about all new hosts of the batch, then their logins run again.
    const bool accepted = keys->keys()->ask_about(asked);
    std::vector<app::WorkerPool::Job> again;
    for (auto& [host, session] : held) {
      if (accepted) {
        again.push_back([state, host = host, session = session, timeout](std::stop_token) {
          log_in(state, host, session, timeout, nullptr, nullptr);
        });
        continue;
      }
      state->post([state, host = host, session = session] {
        if (!state->alive || !state->holds(host, session)) return;
        state->ball(host, Ball::red);
        state->task(host, kTaskFailed);
      });
    }
    auto live_pool = weak_pool.lock();
    if (!live_pool || again.empty()) return finish(false);
    live_pool->post_batch(std::move(again), finish);
  });
  if (s.events.rows_added) s.events.rows_added(added);
  s.show_online();
  return hosts;
}

void Connections::add_session(const Session& conn) {
  conn->connect();
  const std::string host = conn->host.get();
  if (!state_->registry.insert(host, conn)) {
    conn->close();
    throw std::runtime_error(host + " is connected already");
  }
  // From the quick connect's own thread.
  state_->post([state = state_, host, conn] {
    if (!state->alive || state->registry.find(host) != conn || state->row(host)) return;
    state->rows.push_back({host, conn});
    state->watch(host, conn);
    if (state->events.rows_added) state->events.rows_added({{host, conn}});
    state->ball(host, Ball::green);
    state->task(host, kTaskOnline);
    state->current = conn;
    state->change_online_count(1);
    if (state->events.quick_connected) state->events.quick_connected(conn);
  });
}

void Connections::change_online_count(std::optional<int> n) { state_->change_online_count(n); }

void Connections::refresh() {
  auto& s = *state_;
  if (s.rows.empty()) return;
  // Each liveness test is a round trip of up to a few seconds: all of them at once, on a
  // thread of their own, and the verdict comes back to the GUI thread.
  const std::uint64_t round = ++s.refresh_round;
  s.in_background([state = state_, rows = s.rows, round] {
    std::vector<std::future<bool>> tests;
    for (const auto& r : rows)
      tests.push_back(std::async(std::launch::async, [session = r.session] { return session->linkok(); }));
    std::vector<bool> verdicts;
    for (auto& t : tests) verdicts.push_back(t.get());
    // From the refresh's thread.
    state->post([state, rows, verdicts, round] {
      if (!state->alive || round != state->refresh_round) return;
      int live = 0;
      for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!state->holds(rows[i].host, rows[i].session)) continue;
        if (verdicts[i]) {
          ++live;
          state->down.erase(rows[i].host);
        } else {
          state->ball(rows[i].host, Ball::red);
          state->down.insert(rows[i].host);
        }
      }
      if (state->rows.empty()) return;
      if (live == 0) return state->close_all();
      state->online = live;
      state->show_online();
    });
  });
}

void Connections::close_all() { state_->close_all(); }

bool Connections::alive(const std::string& host, bool mark_dead) {
  Row* r = state_->row(host);
  if (!r) return false;
  if (r->session->is_connected()) return true;
  if (mark_dead) state_->ball(host, Ball::red);
  return false;
}

void Connections::reconnect(const std::string& host) {
  auto& s = *state_;
  Row* r = s.row(host);
  if (!r || r->session->is_connected()) return;
  s.start_reconnect(host, r->session, 1, std::chrono::milliseconds(0));
}

void Connections::set_auto_reconnect(int tries, std::chrono::milliseconds interval) {
  state_->auto_tries = std::max(1, tries);
  state_->auto_interval = interval;
}

void Connections::State::start_reconnect(const std::string& host, const Session& session, int tries,
                                         std::chrono::milliseconds interval) {
  if (reconnecting.count(host)) return;
  reconnecting.insert(host);
  task(host, kTaskConnecting);
  const std::optional<int> timeout = configured_timeout();
  in_background([state = self.lock(), host, session, timeout, tries, interval] {
    if (!state) return;
    // Still the row's session, not removed, closed or replaced meanwhile.
    auto wanted = [&] { return state->registry.find(host) == session; };
    std::optional<std::string> error;
    for (int i = 0; i < tries && wanted(); ++i) {
      if (tries > 1) {
        const auto until = std::chrono::steady_clock::now() + interval;
        while (std::chrono::steady_clock::now() < until && wanted())
          std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(interval, std::chrono::milliseconds(100)));
        if (!wanted()) break;
        if (session->is_connected()) {  // a page or "重连" was quicker
          error.reset();
          break;
        }
      }
      try {
        session->connect(timeout);
        error.reset();
        break;
      } catch (const std::exception& e) {
        error = e.what();
        app::logger()->error("{}: {}", host, *error);
      }
    }
    if (!error && !wanted()) {
      session->close();
      return;
    }
    // From the reconnect's thread.
    state->post([state, host, session, failed = error.has_value()] {
      if (!state->alive) return;
      state->reconnecting.erase(host);
      if (!state->holds(host, session)) return;
      if (failed) {
        state->task(host, kTaskFailed);
        return;
      }
      state->came_back(host, session);
    });
  });
}

Connections::Disconnect Connections::disconnect(const std::string& host) {
  auto& s = *state_;
  Row* r = s.row(host);
  if (!r || !r->session->is_connected()) return Disconnect::skipped;
  Session session = r->session;
  try {
    session->close();
  } catch (const std::exception& e) {
    app::logger()->error("{}: {}", host, e.what());
  }
  s.down.insert(host);
  s.change_online_count(-1);
  if (s.rows.empty()) return Disconnect::closed_all;
  s.ball(host, Ball::red);
  return Disconnect::disconnected;
}

std::optional<std::string> Connections::remove(const std::string& host) {
  auto& s = *state_;
  Row* r = s.row(host);
  if (!r) return std::nullopt;
  if (r->session->is_connected()) return std::string(kDeleteLiveRefused);
  Session session = r->session;
  std::erase_if(s.rows, [&](const Row& x) { return x.host == host; });
  s.reconnecting.erase(host);
  s.down.erase(host);
  ssh::release_console(s.registry, host);
  if (s.registry.find(host) == session) s.registry.erase(host);
  return std::nullopt;
}

void Connections::set_all_yellow() {
  for (const auto& r : state_->rows) state_->ball(r.host, Ball::yellow);
}

void Connections::apply_broadcast(const BroadcastResult& result) {
  auto& s = *state_;
  if (result.online == 0) return s.close_all();
  for (const auto& h : result.hosts) {
    if (h.sent)
      s.down.erase(h.host);
    else
      s.down.insert(h.host);
  }
  s.online = result.online;
  s.show_online();
}

std::vector<Connections::Row> Connections::sessions() const { return state_->rows; }

int Connections::online() const { return state_->online; }

bool Connections::empty() const { return state_->rows.empty(); }

void Connections::wait_background() {
  // Joined here, on the GUI thread: a posted call that starts more work cannot run meanwhile.
  std::vector<State::Background> running;
  running.swap(state_->background);
  for (auto& b : running) b.thread.join();
}

}  // namespace harbix::workspace
