#include "ssh/client.h"

#include "ssh/channel.h"
#include "ssh/error.h"
#include "ssh/known_hosts.h"
#include "ssh/sftp.h"

namespace harbix::ssh {

namespace {
// A shell nobody reads keeps this much of its latest output.
constexpr std::size_t kShellTail = 256 * 1024;
}  // namespace

Client::Client() = default;

Client::~Client() { close(); }

void Client::set_missing_host_key_policy(std::shared_ptr<HostKeyPolicy> policy) {
  std::lock_guard lock(mutex_);
  policy_ = std::move(policy);
}

std::shared_ptr<HostKeyPolicy> Client::missing_host_key_policy() const {
  std::lock_guard lock(mutex_);
  // Chosen at the first use: the program installs its known_hosts check at start-up.
  if (!policy_) {
    if (auto program = program_host_keys())
      policy_ = std::move(program);
    else
      policy_ = std::make_shared<RememberPolicy>();
  }
  return policy_;
}

void Client::connect(LoginOptions options) {
  options.policy = missing_host_key_policy();
  close();
  auto outer = std::move(options.created);
  options.created = [this, outer](const std::shared_ptr<Transport>& t) {
    {
      std::lock_guard lock(mutex_);
      logging_in_ = t;
    }
    if (outer) outer(t);
  };
  // The login blocks for up to its time limit, so it runs without the lock.
  std::shared_ptr<Transport> fresh;
  try {
    fresh = Transport::login(options);
  } catch (...) {
    std::lock_guard lock(mutex_);
    logging_in_.reset();
    throw;
  }
  std::shared_ptr<Transport> old;
  {
    std::lock_guard lock(mutex_);
    logging_in_.reset();
    old = std::exchange(transport_, fresh);
  }
  if (old) old->close();
}

void Client::cancel() noexcept {
  std::shared_ptr<Transport> pending, current;
  {
    std::lock_guard lock(mutex_);
    pending = logging_in_.lock();
    current = transport_;
  }
  if (pending) pending->cancel();
  if (current) current->cancel();
}

std::shared_ptr<Transport> Client::get_transport() const {
  std::lock_guard lock(mutex_);
  return transport_;
}

std::shared_ptr<Transport> Client::live_transport() const {
  auto t = get_transport();
  if (!t) throw Error(Error::Kind::closed, "Not connected");
  return t;
}

std::shared_ptr<Channel> Client::invoke_shell(const std::string& term, int cols, int rows) {
  auto ch = live_transport()->open_session();
  ch->set_overflow(Channel::Overflow::keep_tail, kShellTail);
  ch->request_pty(term, cols, rows);
  ch->invoke_shell();
  return ch;
}

std::shared_ptr<Channel> Client::exec_command(const std::string& command) {
  auto ch = live_transport()->open_session();
  ch->exec(command);
  ch->send_eof();
  return ch;
}

std::shared_ptr<Sftp> Client::open_sftp() { return Sftp::open(live_transport()); }

void Client::close() {
  std::shared_ptr<Transport> old;
  {
    std::lock_guard lock(mutex_);
    old = std::move(transport_);
  }
  if (old) old->close();
}

}  // namespace harbix::ssh
