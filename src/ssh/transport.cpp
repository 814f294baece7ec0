#include "ssh/transport.h"

// ssh_send_keepalive is declared beside the server functions but is the client's as well.
#include <libssh/server.h>

#include <algorithm>
#include <cstring>

#include "app/gui_thread.h"
#include "app/text.h"
#include "platform/agent.h"
#include "platform/descriptor.h"
#include "platform/poll.h"
#include "platform/socket.h"
#include "ssh/channel.h"
#include "ssh/error.h"
#include "ssh/key_auth.h"

namespace harbix::ssh {

namespace {

using Clock = std::chrono::steady_clock;

// libssh's own order, which the server's choice follows.
// Bytes one channel may send in one pump round before others get their turn.
constexpr std::size_t kFlushBudget = 256 * 1024;

const char* const kCiphers =
    "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes128-gcm@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr";

bool has_method(const std::vector<std::string>& methods, const char* name) {
  return std::find(methods.begin(), methods.end(), name) != methods.end();
}

// Answers every prompt that asks for a password with the password, others with nothing.
KbdintResponder password_responder(const std::string& password) {
  return [password](const std::string&, const std::string&, const std::vector<std::string>& prompts) {
    std::vector<std::string> answers;
    for (const auto& prompt : prompts) {
      answers.push_back(app::to_lower(prompt).find("password") != std::string::npos ? password : std::string());
    }
    return answers;
  };
}

}  // namespace

std::string libssh_text(ssh_session session, const char* fallback) {
  const char* text = session ? ssh_get_error(session) : nullptr;
  return text && *text ? text : fallback;
}

HostKey server_host_key(ssh_session s, const std::string& host, int port) {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(s, &key) != SSH_OK)
    throw Error(Error::Kind::host_key, libssh_text(s, "The server sent no host key"));
  HostKey hk;
  hk.host = host;
  hk.port = port;
  const char* type = ssh_key_type_to_char(ssh_key_type(key));
  hk.type = type ? type : "unknown";
  char* b64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key, &b64) == SSH_OK && b64) {
    hk.base64 = b64;
    ssh_string_free_char(b64);
  }
  unsigned char* hash = nullptr;
  size_t hlen = 0;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hlen) == 0) {
    if (char* fp = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hlen)) {
      hk.sha256 = fp;
      ssh_string_free_char(fp);
    }
    ssh_clean_pubkey_hash(&hash);
  }
  ssh_key_free(key);
  return hk;
}

Transport::Transport(std::string host, int port)
    : host_(std::move(host)), port_(port) {}

Transport::~Transport() { close(); }

std::shared_ptr<Transport> Transport::open(const std::string& host, int port, const std::string& username,
                                           std::chrono::milliseconds timeout, HostKeyPolicy* policy,
                                           const std::string& ciphers,
                                           const std::function<void(const std::shared_ptr<Transport>&)>& created) {
  std::shared_ptr<Transport> t(new Transport(host, port));
  if (created) created(t);
  t->session_.reset(ssh_new());
  ssh_session s = t->session_.get();
  if (!s) throw Error(Error::Kind::connect, "Could not create an SSH session");
  t->login_deadline_ = Clock::now() + timeout;
  // Our own connection, so that cancel() can shut it whatever libssh is waiting for.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t->login_deadline_ - Clock::now()).count();
  platform::Connected tcp =
      platform::connect_tcp(host, port, static_cast<int>(std::max<long long>(left, 1)), t->cancel_wake_.fd());
  if (tcp.socket < 0) {
    if (tcp.cancelled || t->cancelled_) throw Error(Error::Kind::cancelled, "The login was cancelled");
    if (tcp.timed_out) throw Error(Error::Kind::connect, "Timeout connecting to " + host);
    throw Error(Error::Kind::connect, "Failed to connect: " + tcp.error);
  }
  {
    std::lock_guard lock(t->socket_mutex_);
    if (t->cancelled_) {
      platform::close_socket(tcp.socket);
      throw Error(Error::Kind::cancelled, "The login was cancelled");
    }
    t->socket_ = tcp.socket;
  }
  // From here on libssh owns the socket and closes it with the session.
  socket_t fd = tcp.socket;
  ssh_options_set(s, SSH_OPTIONS_FD, &fd);
  unsigned int uport = static_cast<unsigned int>(port);
  bool no = false;
  ssh_options_set(s, SSH_OPTIONS_HOST, host.c_str());
  ssh_options_set(s, SSH_OPTIONS_PORT, &uport);
  ssh_options_set(s, SSH_OPTIONS_USER, username.c_str());
  // The user's ~/.ssh/config must not change what the program does.
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
  const std::string order = ciphers.empty() ? kCiphers : ciphers;
  ssh_options_set(s, SSH_OPTIONS_CIPHERS_C_S, order.c_str());
  ssh_options_set(s, SSH_OPTIONS_CIPHERS_S_C, order.c_str());
  ssh_set_blocking(s, 1);
  t->set_remaining_timeout(t->login_deadline_);
  if (ssh_connect(s) != SSH_OK) {
    if (t->cancelled_) throw Error(Error::Kind::cancelled, "The login was cancelled");
    throw Error(Error::Kind::connect, libssh_text(s, "Could not connect"));
  }
  t->check_host_key(policy);
  return t;
}

std::shared_ptr<Transport> Transport::login(const LoginOptions& options) {
  app::forbid_gui_wait("Transport::login");
  auto t = open(options.host, options.port, options.username, options.timeout, options.policy.get(),
                options.ciphers, options.created);
  t->set_keepalive(options.keepalive);
  t->set_request_timeout(options.request_timeout);
  if (options.on_lost) t->set_on_lost(options.on_lost);
  std::vector<std::string> methods = t->auth_methods();
  bool done = methods.empty() && t->auth_none_ok_;
  std::string first_denial;
  auto attempt = [&](AuthResult result) {
    if (result == AuthResult::success) done = true;
    if (result == AuthResult::denied && first_denial.empty()) first_denial = t->last_error();
    if (!done) methods = t->auth_methods();
  };
  if (!done && options.key && has_method(methods, "publickey")) attempt(t->auth_publickey(*options.key));
  if (!done && options.agent && has_method(methods, "publickey")) attempt(t->auth_agent(options.agent_socket));
  // Without a password a key login ends with the key's refusal, not with a password tried
  // (and counted by the server) in vain.
  const bool with_password = !(options.key || options.agent) || !options.password.empty() || options.kbdint;
  if (!done && with_password && has_method(methods, "password")) attempt(t->auth_password(options.password));
  if (!done && with_password && has_method(methods, "keyboard-interactive") &&
      (options.kbdint || !has_method(methods, "password")))
    attempt(t->auth_kbdint(options.kbdint ? options.kbdint : password_responder(options.password)));
  if (t->cancelled_) throw Error(Error::Kind::cancelled, "The login was cancelled");
  if (!done) {
    if (first_denial.empty()) first_denial = t->last_error();
    throw Error(Error::Kind::auth, first_denial.empty() ? "Authentication failed" : first_denial);
  }
  t->start();
  return t;
}

void Transport::set_remaining_timeout(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
  if (left <= 0) throw Error(Error::Kind::connect, "Timeout connecting to " + host_);
  long sec = static_cast<long>(left / 1000000), usec = static_cast<long>(left % 1000000);
  ssh_options_set(session_.get(), SSH_OPTIONS_TIMEOUT, &sec);
  ssh_options_set(session_.get(), SSH_OPTIONS_TIMEOUT_USEC, &usec);
}

void Transport::check_host_key(HostKeyPolicy* policy) {
  HostKey hk = server_host_key(session_.get(), host_, port_);
  hk.session = session_.get();
  const auto asked = Clock::now();
  if (policy) policy->check(hk);
  // The time the engineer took to answer a question about the key is not the server's.
  login_deadline_ += Clock::now() - asked;
}

std::vector<std::string> Transport::auth_methods() {
  ssh_session s = session_.get();
  if (!auth_none_tried_) {
    auth_none_tried_ = true;
    set_remaining_timeout(login_deadline_);
    int rc = ssh_userauth_none(s, nullptr);
    if (rc == SSH_AUTH_ERROR) throw Error(Error::Kind::auth, libssh_text(s, "Authentication failed"));
    if (rc == SSH_AUTH_SUCCESS) {
      auth_none_ok_ = true;
      return {};
    }
  }
  int bits = ssh_userauth_list(s, nullptr);
  std::vector<std::string> methods;
  if (bits & SSH_AUTH_METHOD_PUBLICKEY) methods.emplace_back("publickey");
  if (bits & SSH_AUTH_METHOD_PASSWORD) methods.emplace_back("password");
  if (bits & SSH_AUTH_METHOD_INTERACTIVE) methods.emplace_back("keyboard-interactive");
  if (bits & SSH_AUTH_METHOD_HOSTBASED) methods.emplace_back("hostbased");
  if (bits & SSH_AUTH_METHOD_GSSAPI_MIC) methods.emplace_back("gssapi-with-mic");
  return methods;
}

namespace {
AuthResult auth_result(ssh_session s, int rc) {
  switch (rc) {
    case SSH_AUTH_SUCCESS:
      return AuthResult::success;
    case SSH_AUTH_PARTIAL:
      return AuthResult::partial;
    case SSH_AUTH_DENIED:
      return AuthResult::denied;
    case SSH_AUTH_AGAIN:
      // libssh has no text of its own for this; its last text belongs to an earlier step.
      throw Error(Error::Kind::connect, "Timeout during authentication");
    default:
      throw Error(Error::Kind::auth, libssh_text(s, "Authentication failed"));
  }
}
}  // namespace

AuthResult Transport::auth_password(const std::string& password) {
  set_remaining_timeout(login_deadline_);
  int rc = ssh_userauth_password(session_.get(), nullptr, password.c_str());
  if (cancelled_) throw Error(Error::Kind::cancelled, "The login was cancelled");
  return auth_result(session_.get(), rc);
}

AuthResult Transport::auth_publickey(const PrivateKey& key) {
  ssh_key k = nullptr;
  const char* pass = key.passphrase.empty() ? nullptr : key.passphrase.c_str();
  if (ssh_pki_import_privkey_base64(key.text.c_str(), pass, nullptr, nullptr, &k) != SSH_OK || !k) {
    if (private_key_encrypted(key.text))
      throw PassphraseError(key.passphrase.empty() ? PassphraseError::Why::needed : PassphraseError::Why::wrong,
                            key.file);
    throw Error(Error::Kind::auth, key.file.empty() ? "Invalid private key" : "无法读取私钥: " + key.file);
  }
  set_remaining_timeout(login_deadline_);
  int rc = ssh_userauth_publickey(session_.get(), nullptr, k);
  ssh_key_free(k);
  return auth_result(session_.get(), rc);
}

AuthResult Transport::auth_agent(const std::string& socket) {
  const std::string address = socket.empty() ? platform::ssh_agent_address() : socket;
  if (address.empty()) throw Error(Error::Kind::auth, "没有可用的SSH代理（SSH_AUTH_SOCK 未设置）");
  ssh_session s = session_.get();
  ssh_options_set(s, SSH_OPTIONS_IDENTITY_AGENT, address.c_str());
  set_remaining_timeout(login_deadline_);
  const int rc = ssh_userauth_agent(s, nullptr);
  if (cancelled_) throw Error(Error::Kind::cancelled, "The login was cancelled");
  if (rc == SSH_AUTH_ERROR) throw Error(Error::Kind::auth, "SSH代理不可用: " + libssh_text(s, address.c_str()));
  return auth_result(s, rc);
}

AuthResult Transport::auth_kbdint(const KbdintResponder& responder) {
  ssh_session s = session_.get();
  set_remaining_timeout(login_deadline_);
  int rc = ssh_userauth_kbdint(s, nullptr, nullptr);
  while (rc == SSH_AUTH_INFO) {
    std::vector<std::string> prompts;
    int n = ssh_userauth_kbdint_getnprompts(s);
    for (int i = 0; i < n; ++i) {
      char echo = 0;
      const char* p = ssh_userauth_kbdint_getprompt(s, static_cast<unsigned>(i), &echo);
      prompts.emplace_back(p ? p : "");
    }
    const char* name = ssh_userauth_kbdint_getname(s);
    const char* instruction = ssh_userauth_kbdint_getinstruction(s);
    std::vector<std::string> answers = responder(name ? name : "", instruction ? instruction : "", prompts);
    if (answers.size() != prompts.size())
      throw Error(Error::Kind::auth, "Keyboard-interactive answers do not match the prompts");
    for (int i = 0; i < n; ++i)
      if (ssh_userauth_kbdint_setanswer(s, static_cast<unsigned>(i), answers[static_cast<size_t>(i)].c_str()) < 0)
        throw Error(Error::Kind::auth, libssh_text(s, "Authentication failed"));
    set_remaining_timeout(login_deadline_);
    rc = ssh_userauth_kbdint(s, nullptr, nullptr);
  }
  return auth_result(s, rc);
}

std::string Transport::last_error() const {
  std::lock_guard lock(mutex_);
  return session_ ? libssh_text(session_.get(), "") : error_;
}

void Transport::start() {
  std::lock_guard lock(mutex_);
  if (started_) return;
  if (cancelled_) throw Error(Error::Kind::cancelled, "The login was cancelled");
  last_heard_ = Clock::now();
  next_keepalive_ = last_heard_ + std::chrono::seconds(keepalive_seconds_);
  ssh_session s = session_.get();
  ssh_set_blocking(s, 0);
  event_ = ssh_event_new();
  if (!event_ || !wake_.ok() || ssh_event_add_session(event_, s) != SSH_OK)
    throw Error(Error::Kind::connect, "Could not set up the connection's event loop");
  started_ = true;
  pump_ = std::thread(&Transport::pump, this);
}

// The pump: waits for the socket or a wake-up without the lock, then lets libssh read and
// write under it, flushes queued channel output and tells waiters that something happened.
void Transport::pump() {
  std::unique_lock lock(mutex_);
  while (!stopping_ && !dead_) {
    ssh_session s = session_.get();
    const int socket = ssh_get_fd(s);
    const bool want_write = (ssh_get_poll_flags(s) & SSH_WRITE_PENDING) != 0;
    // Queued output that the window would take now must not wait for the next event.
    bool ready = std::any_of(channels_.begin(), channels_.end(), [](Channel* c) { return c->can_send_locked(); });
    const int next_check = keepalive_locked();
    if (dead_) break;
    lock.unlock();
    platform::SocketEvents events =
        platform::wait_socket(socket, want_write, wake_.fd(), ready ? 0 : std::min(1000, next_check));
    if (events.woken) wake_.clear();
    lock.lock();
    if (stopping_) break;
    if (events.readable) heard_locked();
    // Output that another thread queued in libssh may sit in its buffer with libssh waiting
    // for a writable event it never asked our poll for: tell it the socket may be written
    // (a full socket just answers EAGAIN) and flush.
    if (events.writable || events.woken) {
      ssh_set_fd_towrite(s);
      ssh_blocking_flush(s, 0);
    }
    // libssh reads at most 4 KiB per call, so keep reading while the socket has more and
    // sending while writers queued more, letting other threads take the lock in between.
    for (int round = 0; round < 256 && !stopping_; ++round) {
      batching_ = true;
      int rc = ssh_event_dopoll(event_, 0);
      batching_ = false;
      // Readers hear of a burst every 64 KiB (16 reads of libssh) and when it ends.
      if (rc != SSH_OK || round % 16 == 15)
        for (Channel* c : channels_) c->deliver_locked();
      if (rc == SSH_ERROR) {
        fail_locked(libssh_text(s, "Connection lost"));
      } else if (!ssh_is_connected(s) || (ssh_get_status(s) & (SSH_CLOSED | SSH_CLOSED_ERROR))) {
        fail_locked(libssh_text(s, "Connection closed by the server"));
      }
      if (dead_) break;
      std::size_t sent = pump_channels_locked();
      ++rounds_;
      progress_.notify_all();
      if (rc != SSH_OK && sent == 0) break;
      lock.unlock();
      for (int spin = 0; spin < 200 && waiting_.load(std::memory_order_relaxed) > 0; ++spin) std::this_thread::yield();
      lock.lock();
    }
    ++rounds_;
    progress_.notify_all();
  }
  ++rounds_;
  progress_.notify_all();
  // A connection ended by our own cancel() or close() was not lost.
  if (dead_ && !stopping_ && !cancelled_ && !lost_reported_ && on_lost_) {
    lost_reported_ = true;
    auto report = on_lost_;
    const std::string why = error_;
    lock.unlock();
    report(why);
  }
}

std::size_t Transport::pump_channels_locked() {
  std::size_t sent = 0;
  for (std::size_t i = 0; i < channels_.size(); ++i) {
    Channel* c = channels_[i];
    try {
      sent += c->flush_locked(kFlushBudget);
      c->pull_backlog_locked();
    } catch (const Error& e) {
      c->fail(e.what());
    }
  }
  return sent;
}

void Transport::fail_locked(const std::string& text) {
  if (dead_) return;
  for (Channel* c : channels_) c->deliver_locked();
  dead_ = true;
  error_ = text;
  unanswered_at_loss_ = unanswered_;
  for (Channel* c : channels_) c->fail(text, Error::Kind::lost);
  progress_.notify_all();
}

void Transport::heard_locked() {
  last_heard_ = Clock::now();
  unanswered_ = 0;
  next_keepalive_ = last_heard_ + std::chrono::seconds(keepalive_seconds_);
  ++heard_;
  // Called for every packet of a bulk transfer: only a probe waits for this.
  if (probes_waiting_ > 0) progress_.notify_all();
}

// libssh keeps one global request at a time: while one waits for its answer a second call sends
// nothing, and the call after an answer only takes that answer in. Two calls therefore send
// exactly one request whenever none is outstanding, and nothing while one is.
void Transport::send_keepalive_locked() {
  ssh_session s = session_.get();
  ssh_send_keepalive(s);
  ssh_send_keepalive(s);
  ++sent_keepalives_;
  ssh_blocking_flush(s, 0);
}

int Transport::keepalive_locked() {
  const auto now = Clock::now();
  if (probe_wanted_) {
    probe_wanted_ = false;
    send_keepalive_locked();
  }
  if (keepalive_seconds_ <= 0 || !started_ || dead_) return 1000;
  if (now < next_keepalive_)
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(next_keepalive_ - now).count()) + 1;
  if (unanswered_ >= keepalive_count_) {
    fail_locked("Keepalive timeout: no answer from " + host_ + " to " + std::to_string(unanswered_) +
                " keepalive requests in " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now - last_heard_).count()) + " s");
    return 0;
  }
  send_keepalive_locked();
  ++unanswered_;
  next_keepalive_ = now + std::chrono::seconds(keepalive_seconds_);
  return keepalive_seconds_ * 1000;
}

void Transport::set_keepalive(int seconds, int count) {
  std::lock_guard lock(mutex_);
  keepalive_seconds_ = std::max(0, seconds);
  keepalive_count_ = std::max(1, count);
  next_keepalive_ = Clock::now() + std::chrono::seconds(keepalive_seconds_);
  wake_.raise();
}

void Transport::set_on_lost(std::function<void(const std::string&)> on_lost) {
  std::lock_guard lock(mutex_);
  on_lost_ = std::move(on_lost);
}

int Transport::keepalives_sent() const {
  std::lock_guard lock(mutex_);
  return sent_keepalives_;
}

int Transport::keepalives_unanswered() const {
  std::lock_guard lock(mutex_);
  return dead_ ? unanswered_at_loss_ : unanswered_;
}

bool Transport::probe(std::chrono::milliseconds limit) {
  app::forbid_gui_wait("Transport::probe");
  auto lock = lock_turn();
  if (!started_ || dead_ || stopping_ || !session_) return false;
  const std::uint64_t seen = heard_;
  probe_wanted_ = true;
  wake_pump();
  ++probes_waiting_;
  const bool answered =
      progress_.wait_until(lock, Clock::now() + limit, [&] { return heard_ != seen || dead_ || stopping_; });
  --probes_waiting_;
  if (dead_ || stopping_) return false;
  if (answered) return true;
  fail_locked("No answer from " + host_ + " within " + std::to_string(limit.count()) + " ms");
  return false;
}

void Transport::cancel() noexcept {
  cancelled_ = true;
  cancel_wake_.raise();
  std::lock_guard lock(socket_mutex_);
  platform::shutdown_socket(socket_);
}

void Transport::throw_if_unusable_locked() const {
  if (dead_) throw Error(Error::Kind::lost, error_);
  if (stopping_ || !session_) throw Error(Error::Kind::closed, "The connection is closed");
  if (!started_) throw Error(Error::Kind::closed, "The connection is not logged in");
}

bool Transport::is_active() const {
  auto lock = const_cast<Transport*>(this)->lock_turn();
  return started_ && !dead_ && !stopping_ && session_ && ssh_is_connected(session_.get());
}

std::string Transport::error_text() const {
  std::lock_guard lock(mutex_);
  return error_;
}

std::string Transport::cipher() const {
  std::lock_guard lock(mutex_);
  const char* name = session_ ? ssh_get_cipher_out(session_.get()) : nullptr;
  return name ? name : "";
}

void Transport::set_request_timeout(std::chrono::milliseconds limit) {
  std::lock_guard lock(mutex_);
  request_timeout_ = limit;
}

std::chrono::milliseconds Transport::request_timeout() const {
  std::lock_guard lock(mutex_);
  return request_timeout_;
}

void Transport::send_ignore() {
  auto lock = lock_turn();
  throw_if_unusable_locked();
  if (ssh_send_ignore(session_.get(), "") != SSH_OK) {
    fail_locked(libssh_text(session_.get(), "Could not send to the server"));
    throw Error(Error::Kind::closed, error_);
  }
  wake_pump();
}

void Transport::wake_pump() { wake_.raise(); }

std::unique_lock<std::mutex> Transport::lock_turn() {
  waiting_.fetch_add(1, std::memory_order_relaxed);
  std::unique_lock lock(mutex_);
  waiting_.fetch_sub(1, std::memory_order_relaxed);
  return lock;
}

bool Transport::wait_progress_locked(std::unique_lock<std::mutex>& lock, Clock::time_point deadline) {
  std::uint64_t seen = rounds_;
  return progress_.wait_until(lock, deadline, [&] { return rounds_ != seen || dead_ || stopping_; });
}

void Transport::run_locked(std::unique_lock<std::mutex>& lock, const std::function<int()>& call, const char* what) {
  app::forbid_gui_wait("Transport::run_locked");
  auto deadline = Clock::now() + request_timeout_;
  for (bool first = true;; first = false) {
    throw_if_unusable_locked();
    int rc = call();
    if (rc == SSH_OK) {
      if (!first) heard_locked();
      return;
    }
    if (rc == SSH_ERROR) {
      std::string text = libssh_text(session_.get(), what);
      if (!ssh_is_connected(session_.get())) {
        fail_locked(text);
        throw Error(Error::Kind::lost, text);
      }
      throw Error(Error::Kind::channel, text);
    }
    // The request may still sit in libssh's output buffer: the pump sends it. Waking it on
    // every try would make the two threads spin until the server answers.
    if (first) wake_pump();
    if (!wait_progress_locked(lock, deadline))
      throw Error(Error::Kind::timeout, std::string("Timed out waiting for the server to ") + what);
  }
}

std::shared_ptr<Channel> Transport::open_session() {
  auto lock = lock_turn();
  throw_if_unusable_locked();
  ssh_channel raw = ssh_channel_new(session_.get());
  if (!raw) throw Error(Error::Kind::channel, libssh_text(session_.get(), "Could not create a channel"));
  std::shared_ptr<Channel> channel(new Channel(shared_from_this(), raw));
  try {
    run_locked(lock, [raw] { return ssh_channel_open_session(raw); }, "open a channel");
  } catch (...) {
    lock.unlock();  // the channel's destructor takes the lock
    channel.reset();
    throw;
  }
  return channel;
}

void Transport::close() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_pump();
  if (pump_.joinable() && pump_.get_id() != std::this_thread::get_id()) pump_.join();
  std::lock_guard lock(mutex_);
  release_locked();
}

void Transport::release_locked() {
  if (!session_) return;
  {
    // libssh closes the socket with the session: from here on cancel() leaves it alone.
    std::lock_guard socket_lock(socket_mutex_);
    socket_ = -1;
  }
  for (Channel* c : channels_) {
    if (dead_)
      c->fail(error_, Error::Kind::lost);
    else
      c->fail("The connection is closed");
    c->detach_locked();
  }
  channels_.clear();
  if (event_) {
    ssh_event_remove_session(event_, session_.get());
    ssh_event_free(event_);
    event_ = nullptr;
  }
  if (dead_ || cancelled_)
    ssh_silent_disconnect(session_.get());
  else
    ssh_disconnect(session_.get());
  session_.reset();
  ++rounds_;
  progress_.notify_all();
}

}  // namespace harbix::ssh
