#pragma once
// Questions about host keys that a login on a worker thread needs the engineer to answer: a
// new host (or all new hosts of one batch), or a key that changed. They are queued and handed
// to the asker one at a time, in order; the asking worker waits for its answer with a
// deadline. The asker is the program's side (it shows the question on the GUI thread); it
// never blocks the worker that asks, and no dialog is ever opened from a worker.
// Thread-safe: any thread asks; the asker answers from any thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ssh/host_key.h"

namespace harbix::ssh {

struct HostKeyQuestion {
  enum class Kind {
    unknown,  // answers: trust, once, cancel
    changed,  // answers: replace, cancel
  };
  Kind kind = Kind::unknown;
  // unknown: every new host of the login or batch; changed: the key the server presented.
  std::vector<HostKey> keys;
  // changed: what the known_hosts file holds for the host.
  std::string known_type;
  std::string known_sha256;
  // unknown: the file holds keys of other types for one of the hosts.
  bool other_types_known = false;
};

enum class HostKeyAnswer {
  trust,    // write it to known_hosts
  once,     // accept it while the program runs, write nothing
  cancel,   // refuse the login
  replace,  // changed key: the new key replaces the host's old ones in known_hosts
};

class HostKeyAsker {
 public:
  virtual ~HostKeyAsker() = default;
  // Called on the asking worker's thread; must return at once. Shows the question and calls
  // `answer` exactly once, from any thread, when the engineer chose.
  virtual void ask(std::uint64_t id, const HostKeyQuestion& question, std::function<void(HostKeyAnswer)> answer) = 0;
  // The question's worker gave up waiting (its deadline passed): the question may go away.
  // A later answer to it is ignored.
  virtual void withdraw(std::uint64_t id) = 0;
};

class HostKeyQuestions {
 public:
  // Null: nobody answers, and ask() returns nullopt at once. `answering` is the thread the
  // asker shows its questions on (the GUI thread): a question asked there could never be
  // shown while it waits, so it is refused at once instead.
  void set_asker(std::shared_ptr<HostKeyAsker> asker, std::thread::id answering = {});
  bool can_ask() const;

  // Waits until the engineer answered (cancel when the deadline passes first); nullopt when
  // there is no asker. Not from the thread that answers.
  std::optional<HostKeyAnswer> ask(HostKeyQuestion question, std::chrono::steady_clock::time_point deadline);

 private:
  struct Pending {
    std::uint64_t id = 0;
    HostKeyQuestion question;
    std::optional<HostKeyAnswer> answer;
    bool gone = false;  // withdrawn or answered: nobody waits for it any more
  };
  void present_next_locked(std::unique_lock<std::mutex>& lock);
  void answered(std::uint64_t id, HostKeyAnswer answer);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::shared_ptr<HostKeyAsker> asker_;
  std::thread::id answering_;
  std::deque<std::shared_ptr<Pending>> queue_;  // the front is the one shown, once `showing_`
  bool showing_ = false;
  std::uint64_t next_id_ = 0;
};

}  // namespace harbix::ssh
