#pragma once
// A stand-in for the program's question dialog: it records every question it is shown and
// answers it at once with the answer the test chose for that kind (or holds it when none).

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "ssh/host_key_questions.h"

namespace harbix::test {

class ScriptedAsker : public ssh::HostKeyAsker {
 public:
  // The answer to questions of `kind`; unset: held until answer_held().
  void answer_with(ssh::HostKeyQuestion::Kind kind, std::optional<ssh::HostKeyAnswer> answer) {
    std::lock_guard lock(mutex_);
    answers_[kind] = answer;
  }
  void ask(std::uint64_t id, const ssh::HostKeyQuestion& q, std::function<void(ssh::HostKeyAnswer)> answer) override {
    std::optional<ssh::HostKeyAnswer> a;
    {
      std::lock_guard lock(mutex_);
      asked_.push_back(q);
      ids_.push_back(id);
      a = answers_[q.kind];
      if (!a) held_.push_back(std::move(answer));
      changed_.notify_all();
    }
    if (a) answer(*a);
  }
  void withdraw(std::uint64_t id) override {
    std::lock_guard lock(mutex_);
    withdrawn_.push_back(id);
  }
  // Answers the oldest held question.
  void answer_held(ssh::HostKeyAnswer a) {
    std::function<void(ssh::HostKeyAnswer)> f;
    {
      std::lock_guard lock(mutex_);
      f = std::move(held_.front());
      held_.erase(held_.begin());
    }
    f(a);
  }
  bool wait_asked(std::size_t n, std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return asked_.size() >= n; });
  }
  std::vector<ssh::HostKeyQuestion> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  std::vector<std::uint64_t> ids() const {
    std::lock_guard lock(mutex_);
    return ids_;
  }
  std::vector<std::uint64_t> withdrawn() const {
    std::lock_guard lock(mutex_);
    return withdrawn_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<ssh::HostKeyQuestion::Kind, std::optional<ssh::HostKeyAnswer>> answers_;
  std::vector<ssh::HostKeyQuestion> asked_;
  std::vector<std::uint64_t> ids_;
  std::vector<std::uint64_t> withdrawn_;
  std::vector<std::function<void(ssh::HostKeyAnswer)>> held_;
};

}  // namespace harbix::test
