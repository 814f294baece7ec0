// Questions from background work: asked one at a time from calls of their own, merged by key,
// one action per answer; and a drain that waits in a dialog's event loop never lets a newer
// batch be applied before its own older items. A loop on the test's thread stands in for the
// GUI thread; a "dialog" runs that loop nested, as a modal dialog's event loop does.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/delivery.h"
#include "app/questions.h"

namespace harbix::app {
namespace {

class Loop {
 public:
  Post post() {
    return [this](std::function<void()> call) {
      std::lock_guard lock(mutex_);
      calls_.push_back(std::move(call));
    };
  }
  // Runs posted calls until none is left (also nested, from inside a call).
  void run() {
    for (;;) {
      std::function<void()> call;
      {
        std::lock_guard lock(mutex_);
        if (calls_.empty()) return;
        call = std::move(calls_.front());
        calls_.pop_front();
      }
      call();
    }
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> calls_;
};

// A modal dialog: while it is up, the loop runs under it (`meanwhile` first, as the work that
// goes on while the engineer reads), then the engineer answers.
struct ModalAsker {
  explicit ModalAsker(Loop& l) : loop(l) {}
  Loop& loop;
  std::function<void()> meanwhile;
  int open = 0, most_open = 0;
  std::vector<std::string> asked;
  bool answer = true;
  QuestionQueue::Show show() {
    return [this](const Question& q, std::function<void(bool)> reply) {
      ++open;
      most_open = std::max(most_open, open);
      asked.push_back(q.text);
      if (auto m = std::exchange(meanwhile, nullptr)) m();
      loop.run();
      --open;
      reply(answer);
    };
  }
};

Question question(std::string key, std::string text, std::function<void(bool, QuestionHold)> answered = {}) {
  Question q;
  q.key = std::move(key);
  q.title = "连接异常";
  q.text = std::move(text);
  q.answered = std::move(answered);
  return q;
}

TEST(QuestionQueue, AsksOneAtATimeInOrderAndNeverFromInsideTheAskingCall) {
  Loop loop;
  ModalAsker modal(loop);
  QuestionQueue queue(loop.post(), modal.show());
  std::vector<std::string> answers;
  auto note = [&](std::string name) {
    return [&answers, name](bool ok, QuestionHold) { answers.push_back(name + (ok ? ":ok" : ":cancel")); };
  };
  // Raised from inside a posted call, as a window's drain would.
  loop.post()([&] {
    queue.ask(question("a", "first", note("a")));
    queue.ask(question("b", "second", note("b")));
    EXPECT_TRUE(modal.asked.empty()) << "the asking call goes on; the question comes later";
  });
  modal.meanwhile = [&] { queue.ask(question("c", "third", note("c"))); };
  loop.run();
  EXPECT_EQ(modal.asked, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_EQ(modal.most_open, 1);
  EXPECT_EQ(answers, (std::vector<std::string>{"a:ok", "b:ok", "c:ok"}));
}

TEST(QuestionQueue, OneKeyIsOneQuestionAndItsActionHoldsTheKeyUntilItEnds) {
  Loop loop;
  ModalAsker modal(loop);
  QuestionQueue queue(loop.post(), modal.show());
  int actions = 0;
  QuestionHold running;  // the reconnect under way keeps this
  auto reconnect = [&](bool ok, QuestionHold hold) {
    if (!ok) return;
    ++actions;
    running = std::move(hold);
  };
  EXPECT_TRUE(queue.ask(question("session 127.0.0.10", "lost", reconnect)));
  EXPECT_FALSE(queue.ask(question("session 127.0.0.10", "lost again", reconnect))) << "merged while waiting";
  modal.meanwhile = [&] { EXPECT_FALSE(queue.ask(question("session 127.0.0.10", "while open", reconnect))); };
  loop.run();
  EXPECT_EQ(actions, 1);
  EXPECT_FALSE(queue.ask(question("session 127.0.0.10", "while reconnecting", reconnect)))
      << "the reconnect under way answers it";
  std::thread([hold = std::move(running)]() mutable { hold.reset(); }).join();  // the worker ends
  EXPECT_TRUE(queue.ask(question("session 127.0.0.10", "lost after the reconnect", reconnect)));
  loop.run();
  EXPECT_EQ(actions, 2);
  EXPECT_EQ(modal.asked.size(), 2u);
}

TEST(QuestionQueue, AQuestionNoLongerWantedIsDroppedUnaskedAndTheNextIsAsked) {
  Loop loop;
  ModalAsker modal(loop);
  QuestionQueue queue(loop.post(), modal.show());
  bool window_open = true;
  Question gone = question("x", "for a closed window", [](bool, QuestionHold) { ADD_FAILURE() << "answered"; });
  gone.wanted = [&] { return window_open; };
  queue.ask(std::move(gone));
  queue.ask(question("y", "for an open one"));
  window_open = false;
  loop.run();
  EXPECT_EQ(modal.asked, (std::vector<std::string>{"for an open one"}));
  EXPECT_TRUE(queue.ask(question("x", "asked again later"))) << "a dropped question frees its key";
  queue.close();
  EXPECT_FALSE(queue.ask(question("z", "after the close")));
  loop.run();
  EXPECT_EQ(modal.asked.size(), 1u);
}

TEST(QuestionQueue, ACancelStartsNothing) {
  Loop loop;
  ModalAsker modal(loop);
  modal.answer = false;
  QuestionQueue queue(loop.post(), modal.show());
  int actions = 0;
  queue.ask(question("k", "lost", [&](bool ok, QuestionHold) { actions += ok; }));
  loop.run();
  EXPECT_EQ(actions, 0);
  EXPECT_TRUE(queue.ask(question("k", "lost again"))) << "cancel leaves nothing holding the key";
}

// The old way: a drain shows a dialog itself. The next wake-up runs inside the dialog's loop;
// it must not apply the finished state before the drain under it applied the older sample.
TEST(Batcher, ADrainWaitingInADialogKeepsTheOrderOfItsRows) {
  Loop loop;
  std::string row;  // the finished row's text
  std::vector<std::string> applied;
  Batcher<std::string>* self = nullptr;
  bool dialog_shown = false;
  Batcher<std::string> rows(loop.post(), [&](std::vector<std::string>&& items, std::size_t) {
    for (const auto& item : items) {
      if (item == "lost" && !dialog_shown) {
        dialog_shown = true;
        self->push("完成 100%");  // the transfer finishes while the dialog is up
        loop.run();               // the dialog's event loop
        continue;
      }
      row = item;
      applied.push_back(item);
    }
  });
  self = &rows;
  rows.push("40%");
  rows.push("lost");
  rows.push("50%");
  loop.run();
  EXPECT_EQ(applied, (std::vector<std::string>{"40%", "50%", "完成 100%"}));
  EXPECT_EQ(row, "完成 100%");
}

}  // namespace
}  // namespace harbix::app
