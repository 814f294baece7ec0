#pragma once
// Questions that background work puts to the engineer ("连接异常: reconnect?"), as the engine
// sees them (no toolkit). A question is a request: whoever raises it (a worker, or a window
// reacting to a post) hands it to the queue and goes on; the GUI thread asks it later, when no
// other question is open, and runs its answer there. So a question is never shown from inside
// a batch of posts, where its dialog's event loop would let the next batch run under it, and
// two questions are never open at once.
//
// Questions with the same key are one question: while one waits, is open, or the action its
// answer started still holds the key, a second is dropped. One loss of a session, however many
// transfers report it, gives one question and at most one reconnect.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "app/delivery.h"

namespace harbix::app {

// Keeps a question's key taken while the answer's action runs; copy it into that action (a
// worker's lambda) and let it go when the action ends. Any thread.
using QuestionHold = std::shared_ptr<void>;

struct Question {
  std::string key;    // "" never merges
  std::string title;  // "连接异常"
  std::string text;
  bool can_cancel = true;  // OK and Cancel; false: an OK that only acknowledges
  // GUI thread, just before the question is asked: false drops it unasked (its window went,
  // the row it is about was deleted). Empty: always wanted.
  std::function<bool()> wanted;
  // GUI thread, exactly once for a question that was asked.
  std::function<void(bool ok, QuestionHold hold)> answered;
};

// What an engine is handed to raise questions. Any thread; returns at once.
using Ask = std::function<void(Question question)>;

class QuestionQueue {
 public:
  // `show` runs on the GUI thread (through `post`) with the question to ask, and calls
  // `answer` exactly once, at once (a modal dialog) or later (a modeless one).
  using Show = std::function<void(const Question& question, std::function<void(bool ok)> answer)>;

  QuestionQueue(Post post, Show show);
  QuestionQueue(const QuestionQueue&) = delete;
  QuestionQueue& operator=(const QuestionQueue&) = delete;

  // Any thread. False when the question was merged into one with its key, or the queue closed.
  bool ask(Question question);
  Ask asker();

  // Any thread: whether a question is open now, and how many wait behind it.
  bool open() const;
  std::size_t waiting() const;
  // Questions asked so far (tests, diagnostics).
  std::size_t asked() const;

  // Questions still waiting are dropped unasked, and later ones too (the program is ending).
  void close();

 private:
  struct State {
    mutable std::mutex mutex;
    std::deque<Question> waiting;
    std::set<std::string> keys;  // of the waiting, the open and the held questions
    bool open = false;
    bool pump_posted = false;
    bool closed = false;
    std::size_t asked = 0;
    Post post;
    Show show;
  };
  static bool ask_on(const std::shared_ptr<State>& state, Question question);
  static void post_pump(const std::shared_ptr<State>& state);  // with the lock held
  static void pump(const std::shared_ptr<State>& state);       // GUI thread
  static void release(const std::shared_ptr<State>& state, const std::string& key);

  std::shared_ptr<State> state_;
};

}  // namespace harbix::app
