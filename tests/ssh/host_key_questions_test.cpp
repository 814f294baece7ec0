// The queue of host-key questions on its own: one question shown at a time, in the order
// asked; a deadline gives up (and takes the question away); nobody to ask means no answer.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "ssh/host_key_questions.h"
#include "ssh/scripted_asker.h"

namespace harbix::ssh {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

HostKeyQuestion about(const std::string& host) {
  HostKeyQuestion q;
  HostKey k;
  k.host = host;
  k.type = "ssh-ed25519";
  k.base64 = "AAAA";
  k.sha256 = "SHA256:x";
  q.keys.push_back(k);
  return q;
}

TEST(HostKeyQuestions, AreShownOneAtATimeInTheOrderAskedAndEachGetsItsOwnAnswer) {
  HostKeyQuestions questions;
  auto asker = std::make_shared<test::ScriptedAsker>();
  asker->answer_with(HostKeyQuestion::Kind::unknown, std::nullopt);  // the engineer takes a while
  questions.set_asker(asker);
  auto first = std::async(std::launch::async, [&] { return questions.ask(about("a"), Clock::now() + 30s); });
  ASSERT_TRUE(asker->wait_asked(1));
  auto second = std::async(std::launch::async, [&] { return questions.ask(about("b"), Clock::now() + 30s); });
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(asker->asked().size(), 1u) << "the second waits until the first is answered";

  asker->answer_held(HostKeyAnswer::once);
  EXPECT_EQ(first.get(), HostKeyAnswer::once);
  ASSERT_TRUE(asker->wait_asked(2));
  EXPECT_EQ(asker->asked()[1].keys[0].host, "b");
  asker->answer_held(HostKeyAnswer::trust);
  EXPECT_EQ(second.get(), HostKeyAnswer::trust);
}

TEST(HostKeyQuestions, ADeadlineCancelsWithdrawsTheQuestionAndShowsTheNext) {
  HostKeyQuestions questions;
  auto asker = std::make_shared<test::ScriptedAsker>();
  asker->answer_with(HostKeyQuestion::Kind::unknown, std::nullopt);
  questions.set_asker(asker);
  auto late = std::async(std::launch::async, [&] { return questions.ask(about("a"), Clock::now() + 200ms); });
  ASSERT_TRUE(asker->wait_asked(1));
  auto next = std::async(std::launch::async, [&] { return questions.ask(about("b"), Clock::now() + 30s); });
  EXPECT_EQ(late.get(), HostKeyAnswer::cancel);
  EXPECT_EQ(asker->withdrawn(), std::vector<std::uint64_t>{asker->ids()[0]});
  ASSERT_TRUE(asker->wait_asked(2)) << "the next question is shown once the first is gone";
  asker->answer_held(HostKeyAnswer::trust);  // the withdrawn one's answer goes nowhere
  asker->answer_held(HostKeyAnswer::trust);
  EXPECT_EQ(next.get(), HostKeyAnswer::trust);
}

TEST(HostKeyQuestions, WithoutAnAskerThereIsNoAnswerAndRemovingItRefusesTheWaiting) {
  HostKeyQuestions questions;
  EXPECT_FALSE(questions.can_ask());
  EXPECT_EQ(questions.ask(about("a"), Clock::now() + 30s), std::nullopt);

  auto asker = std::make_shared<test::ScriptedAsker>();
  asker->answer_with(HostKeyQuestion::Kind::unknown, std::nullopt);
  questions.set_asker(asker);
  auto waiting = std::async(std::launch::async, [&] { return questions.ask(about("a"), Clock::now() + 30s); });
  ASSERT_TRUE(asker->wait_asked(1));
  const auto t0 = Clock::now();
  questions.set_asker(nullptr);  // the program ends
  EXPECT_EQ(waiting.get(), HostKeyAnswer::cancel);
  EXPECT_LT(Clock::now() - t0, 5s) << "at once, not at the deadline";
}

}  // namespace
}  // namespace harbix::ssh

namespace harbix::ssh {
namespace {

// The thread that shows the questions could never show one it waits for itself.
TEST(HostKeyQuestions, AQuestionFromTheAnsweringThreadIsRefusedAtOnce) {
  HostKeyQuestions questions;
  auto asker = std::make_shared<test::ScriptedAsker>();
  asker->answer_with(HostKeyQuestion::Kind::unknown, std::nullopt);
  questions.set_asker(asker, std::this_thread::get_id());
  EXPECT_EQ(questions.ask(about("a"), Clock::now() + 30s), HostKeyAnswer::cancel);
  EXPECT_TRUE(asker->asked().empty());
  auto elsewhere = std::async(std::launch::async, [&] { return questions.ask(about("b"), Clock::now() + 30s); });
  ASSERT_TRUE(asker->wait_asked(1));
  asker->answer_held(HostKeyAnswer::trust);
  EXPECT_EQ(elsewhere.get(), HostKeyAnswer::trust);
}

}  // namespace
}  // namespace harbix::ssh
