#include "ssh/host_key_questions.h"

#include <algorithm>

namespace harbix::ssh {

void HostKeyQuestions::set_asker(std::shared_ptr<HostKeyAsker> asker, std::thread::id answering) {
  std::unique_lock lock(mutex_);
  asker_ = std::move(asker);
  answering_ = answering;
  if (asker_) return present_next_locked(lock);
  // Nobody will answer what is waiting: those logins are refused now, not at their deadline.
  for (auto& p : queue_) p->answer = HostKeyAnswer::cancel;
  queue_.clear();
  showing_ = false;
  changed_.notify_all();
}

bool HostKeyQuestions::can_ask() const {
  std::lock_guard lock(mutex_);
  return asker_ != nullptr;
}

std::optional<HostKeyAnswer> HostKeyQuestions::ask(HostKeyQuestion question,
                                                   std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  if (!asker_) return std::nullopt;
  if (answering_ != std::thread::id() && std::this_thread::get_id() == answering_) return HostKeyAnswer::cancel;
  auto pending = std::make_shared<Pending>();
  pending->id = ++next_id_;
  pending->question = std::move(question);
  queue_.push_back(pending);
  present_next_locked(lock);
  if (changed_.wait_until(lock, deadline, [&] { return pending->answer.has_value(); })) return *pending->answer;

  // No answer in time: the login gives up, and the next question may be shown.
  const bool shown = showing_ && !queue_.empty() && queue_.front() == pending;
  std::erase(queue_, pending);
  if (shown) {
    showing_ = false;
    std::shared_ptr<HostKeyAsker> asker = asker_;
    lock.unlock();
    if (asker) asker->withdraw(pending->id);
    lock.lock();
    present_next_locked(lock);
  }
  return HostKeyAnswer::cancel;
}

void HostKeyQuestions::present_next_locked(std::unique_lock<std::mutex>& lock) {
  if (showing_ || queue_.empty() || !asker_) return;
  showing_ = true;
  std::shared_ptr<Pending> front = queue_.front();
  std::shared_ptr<HostKeyAsker> asker = asker_;
  // The asker may answer at once (from this thread): it must not find the lock taken.
  lock.unlock();
  asker->ask(front->id, front->question, [this, id = front->id](HostKeyAnswer a) { answered(id, a); });
  lock.lock();
}

void HostKeyQuestions::answered(std::uint64_t id, HostKeyAnswer answer) {
  std::unique_lock lock(mutex_);
  if (!showing_ || queue_.empty() || queue_.front()->id != id) return;  // withdrawn meanwhile
  queue_.front()->answer = answer;
  queue_.pop_front();
  showing_ = false;
  changed_.notify_all();
  present_next_locked(lock);
}

}  // namespace harbix::ssh
