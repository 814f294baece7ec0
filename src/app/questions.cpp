#include "app/questions.h"

#include <utility>

namespace harbix::app {

QuestionQueue::QuestionQueue(Post post, Show show) : state_(std::make_shared<State>()) {
  state_->post = std::move(post);
  state_->show = std::move(show);
}

bool QuestionQueue::ask(Question question) { return ask_on(state_, std::move(question)); }

bool QuestionQueue::ask_on(const std::shared_ptr<State>& state, Question question) {
  std::lock_guard lock(state->mutex);
  if (state->closed) return false;
  if (!question.key.empty() && !state->keys.insert(question.key).second) return false;
  state->waiting.push_back(std::move(question));
  if (!state->open) post_pump(state);
  return true;
}

Ask QuestionQueue::asker() {
  // The queue's state, not the queue: an engine may keep its asker longer than the queue.
  return [weak = std::weak_ptr<State>(state_)](Question question) {
    if (auto state = weak.lock()) ask_on(state, std::move(question));
  };
}

bool QuestionQueue::open() const {
  std::lock_guard lock(state_->mutex);
  return state_->open;
}

std::size_t QuestionQueue::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiting.size();
}

std::size_t QuestionQueue::asked() const {
  std::lock_guard lock(state_->mutex);
  return state_->asked;
}

void QuestionQueue::close() {
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
  for (const Question& q : state_->waiting)
    if (!q.key.empty()) state_->keys.erase(q.key);
  state_->waiting.clear();
}

void QuestionQueue::post_pump(const std::shared_ptr<State>& state) {
  if (std::exchange(state->pump_posted, true)) return;
  // From the asking thread (or from an answer) to the GUI thread: the question is asked from
  // a call of its own, never from inside the caller's work.
  state->post([state] { pump(state); });
}

void QuestionQueue::pump(const std::shared_ptr<State>& state) {
  Question question;
  for (;;) {
    {
      std::lock_guard lock(state->mutex);
      state->pump_posted = false;
      if (state->open || state->closed || state->waiting.empty()) return;
      question = std::move(state->waiting.front());
      state->waiting.pop_front();
      state->open = true;
    }
    // Outside the lock: `wanted` looks at windows, and may ask questions itself.
    if (!question.wanted || question.wanted()) break;
    std::lock_guard lock(state->mutex);
    state->open = false;
    if (!question.key.empty()) state->keys.erase(question.key);
  }
  {
    std::lock_guard lock(state->mutex);
    ++state->asked;
  }
  auto answered = std::make_shared<bool>(false);
  auto shown = std::make_shared<Question>(std::move(question));
  state->show(*shown, [state, shown, answered](bool ok) {
    // GUI thread, from the dialog's answer.
    if (std::exchange(*answered, true)) return;
    // The key stays taken while the answer's action keeps the hold.
    QuestionHold hold(new char(0), [weak = std::weak_ptr<State>(state), key = shown->key](void* p) {
      delete static_cast<char*>(p);
      if (auto s = weak.lock()) release(s, key);
    });
    {
      std::lock_guard lock(state->mutex);
      state->open = false;
    }
    if (shown->answered) shown->answered(ok, hold);
    hold.reset();
    std::lock_guard lock(state->mutex);
    if (!state->waiting.empty()) post_pump(state);
  });
}

void QuestionQueue::release(const std::shared_ptr<State>& state, const std::string& key) {
  if (key.empty()) return;
  std::lock_guard lock(state->mutex);
  state->keys.erase(key);
}

}  // namespace harbix::app
