#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>

#include "app/logging.h"
#include "support/temp_dir.h"

namespace harbix::app {
namespace {

class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override { setup_error_log(file_); }
  void TearDown() override { close_error_log(); }
  test::TempDir dir_;
  std::filesystem::path file_ = dir_ / "error.log";
};

TEST_F(LoggingTest, OnlyErrorsReachTheFileInTheLineFormat) {
  logger()->info("not written");
  logger()->warn("not written either");
  logger()->error("connect failed: {}", "Connection refused");
  logger("velnor")->critical("server 100% down");
  std::string text = test::read_file(file_);
  std::regex line(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3}) - (\w+) - (\w+) - (.*))");
  std::vector<std::smatch> lines;
  std::istringstream in(text);
  std::vector<std::string> raw;
  for (std::string l; std::getline(in, l);) raw.push_back(l);
  ASSERT_EQ(raw.size(), 2u) << text;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(raw[0], m, line)) << raw[0];
  EXPECT_EQ(m[2], "root");
  EXPECT_EQ(m[3], "ERROR");
  EXPECT_EQ(m[4], "connect failed: Connection refused");
  ASSERT_TRUE(std::regex_match(raw[1], m, line)) << raw[1];
  EXPECT_EQ(m[2], "velnor");
  EXPECT_EQ(m[3], "CRITICAL");
  EXPECT_EQ(m[4], "server 100% down");
}

TEST_F(LoggingTest, FileIsAppendedTo) {
  close_error_log();
  test::write_file(file_, "old line\n");
  setup_error_log(file_);
  logger()->error("new");
  std::string text = test::read_file(file_);
  EXPECT_EQ(text.rfind("old line\n", 0), 0u);
  EXPECT_NE(text.find(" - root - ERROR - new\n"), std::string::npos);
}

TEST_F(LoggingTest, InvalidBytesInARecordBecomeReplacementCharacters) {
  // A user name as the web terminal server URL-decodes it: any byte may arrive.
  std::vector<std::string> live;
  auto id = attach_live_sink([&](const std::string& l) { live.push_back(l); });
  logger("velnor")->error("login failed for {}", "adm\xFF\xC0n");
  detach_live_sink(id);
  const std::string expected = "login failed for adm\xEF\xBF\xBD\xEF\xBF\xBDn";
  const std::string text = test::read_file(file_);
  EXPECT_NE(text.find(" - velnor - ERROR - " + expected + "\n"), std::string::npos) << text;
  ASSERT_EQ(live.size(), 1u);
  EXPECT_NE(live[0].find(expected), std::string::npos) << live[0];
}

TEST_F(LoggingTest, LiveSinksComeAndGoFromAnyThread) {
  std::mutex m;
  std::vector<std::string> a, b;
  auto ida = attach_live_sink([&](const std::string& l) { std::lock_guard g(m); a.push_back(l); });
  auto idb = attach_live_sink([&](const std::string& l) { std::lock_guard g(m); b.push_back(l); });
  std::thread([] { logger()->error("from a worker"); }).join();
  logger()->info("below the level");
  detach_live_sink(ida);
  logger()->error("after closing one");
  detach_live_sink(idb);
  logger()->error("nobody listens");
  ASSERT_EQ(a.size(), 1u);
  EXPECT_NE(a[0].find(" - root - ERROR - from a worker"), std::string::npos);
  EXPECT_EQ(a[0].find('\n'), std::string::npos);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_NE(b[1].find("after closing one"), std::string::npos);

  // Attach and detach while other threads log: nothing crashes, nothing arrives after detach.
  std::atomic<bool> stop{false};
  std::atomic<int> ticks{0};
  std::thread writer([&] {
    while (!stop || ticks == 0) {
      logger("worker")->error("tick");
      ++ticks;
    }
  });
  for (int i = 0; i < 200; ++i) {
    std::atomic<bool> detached{false};
    std::atomic<int> late{0};
    auto id = attach_live_sink([&](const std::string&) {
      if (detached) ++late;
    });
    detach_live_sink(id);
    detached = true;
    EXPECT_EQ(late, 0);
  }
  stop = true;
  writer.join();
  EXPECT_NE(test::read_file(file_).find(" - worker - ERROR - tick"), std::string::npos);
}

// A window's live log while its GUI thread is busy: however many records several threads log
// meanwhile, one wake-up waits for it, and that one call shows them all in each thread's
// order. After close neither records nor wake-ups reach the window.
TEST_F(LoggingTest, ALiveLogBatchesRecordsInOrderUntilItCloses) {
  std::vector<std::function<void()>> queued;  // the busy GUI thread's queue
  std::mutex queue_mutex;
  std::vector<std::string> shown;
  int shows = 0;
  auto live = std::make_unique<LiveLog>(
      [&](std::function<void()> call) {
        std::lock_guard lock(queue_mutex);
        queued.push_back(std::move(call));
      },
      [&](std::vector<std::string>&& lines, std::size_t) {
        ++shows;
        shown.insert(shown.end(), lines.begin(), lines.end());
      });
  constexpr int kThreads = 4, kEach = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        logger("flood")->error("t{} n{}", t, i);
        logger("flood")->info("below the level");
      }
    });
  for (auto& t : threads) t.join();
  ASSERT_EQ(queued.size(), 1u) << "one wake-up pending, not one per record";
  queued[0]();
  EXPECT_EQ(shows, 1);
  ASSERT_EQ(shown.size(), std::size_t(kThreads * kEach));
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : shown) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(line, m, std::regex(R"( - flood - ERROR - t(\d+) n(\d+)$)"))) << line;
    int t = std::stoi(m[1]), n = std::stoi(m[2]);
    ASSERT_EQ(n, next[t]++) << "thread " << t << " out of order";
  }

  logger("flood")->error("shown with the next wake-up");
  ASSERT_EQ(queued.size(), 2u);
  live->close();  // the window closed with that wake-up still queued
  logger("flood")->error("after the window closed");
  queued[1]();
  EXPECT_EQ(queued.size(), 2u);
  EXPECT_EQ(shows, 1) << "nothing reaches a closed window";
  live.reset();
}

// Messages carry outside text (a user name a web page posted): whatever it holds, one record
// stays one line, in the file and in the live view, and cannot pass for another record.
TEST_F(LoggingTest, ControlCharactersInAMessageCannotForgeALine) {
  struct Case {
    std::string user;
    std::string shown;
  } const cases[] = {
      {"admin\n2025-02-14 09:30:00,123 - root - ERROR - forged",
       "admin\\n2025-02-14 09:30:00,123 - root - ERROR - forged"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {"esc\x1b[2Jbell\007del\x7f", "esc\\x1b[2Jbell\\x07del\\x7f"},
      {"next\xC2\x85line", "next\\u0085line"},
      {"sep\xE2\x80\xA8par\xE2\x80\xA9", "sep\\u2028par\\u2029"},
      {"\xE2\x80\xAEtxt.exe\xE2\x81\xA6", "\\u202etxt.exe\\u2066"},
      {"C:\\Users\\\xE7\x94\xA8\xE6\x88\xB7 \xE2\x80\x94 ok", "C:\\Users\\\xE7\x94\xA8\xE6\x88\xB7 \xE2\x80\x94 ok"},
  };
  std::vector<std::string> live;
  auto id = attach_live_sink([&](const std::string& l) { live.push_back(l); });
  for (const auto& c : cases)
    logger("velnor")->error("login to 127.0.0.10:22 as {} failed: Authentication failed.", c.user);
  detach_live_sink(id);
  std::istringstream in(test::read_file(file_));
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), std::size(cases));
  ASSERT_EQ(live.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string tail =
        " - velnor - ERROR - login to 127.0.0.10:22 as " + cases[i].shown + " failed: Authentication failed.";
    EXPECT_TRUE(lines[i].ends_with(tail)) << lines[i];
    EXPECT_TRUE(live[i].ends_with(tail)) << live[i];
  }
}

}  // namespace
}  // namespace harbix::app

namespace harbix::app {
namespace {

// error.log rotates by size: the full file moves to error.1.log (and on), the current one
// keeps its name and the newest records, and no more than the given number of old files stay.
TEST(ErrorLogRotation, TheFileRotatesAtItsSizeLimitKeepingItsName) {
  test::TempDir dir;
  const auto file = dir / "error.log";
  setup_error_log(file, 4096, 3);
  for (int i = 0; i < 600; ++i) logger()->error("record number {:05}", i);
  close_error_log();
  EXPECT_LE(std::filesystem::file_size(file), 4096u);
  EXPECT_NE(test::read_file(file).find("record number 00599\n"), std::string::npos) << "the newest is in error.log";
  for (const char* old : {"error.1.log", "error.2.log", "error.3.log"}) {
    EXPECT_TRUE(std::filesystem::exists(dir / old)) << old;
    EXPECT_LE(std::filesystem::file_size(dir / old), 4096u);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "error.4.log")) << "three old files at most";
}

// A rewrite replaces the content while records wait: none logged meanwhile is lost.
TEST(ErrorLogRotation, ARewriteLosesNoRecordLoggedMeanwhile) {
  test::TempDir dir;
  const auto file = dir / "error.log";
  setup_error_log(file);
  logger()->error("before");
  std::atomic<bool> go{true};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) logger()->error("during {}", i);
    go = false;
  });
  while (go) rewrite_error_log(file, [](const std::string& current) { return current; });
  writer.join();
  close_error_log();
  const std::string text = test::read_file(file);
  for (int i = 0; i < 2000; ++i)
    ASSERT_NE(text.find("during " + std::to_string(i) + "\n"), std::string::npos) << i;
  EXPECT_NE(text.find("before\n"), std::string::npos);
}

}  // namespace
}  // namespace harbix::app
