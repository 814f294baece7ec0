// Page flow control: a page that acknowledges what it has drawn holds the worker's reading
// to a window ahead of it, sized to the pace at which it acknowledges; a page that never
// acknowledges is never held back.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fake_shell.h"
#include "support/random_bytes.h"
#include "velnor_client.h"

namespace harbix::velnor {
namespace {

using namespace harbix::test;
using namespace std::chrono_literals;
using nlohmann::json;

struct Page {
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  std::unique_ptr<RunningServer> server;
  std::unique_ptr<WsClient> ws;
  std::string got;

  explicit Page(bool acknowledges) {
    Options options;
    apply_switches(options, {"--delay=60"});
    server = std::make_unique<RunningServer>(options, backend);
    Client client(server->port());
    json reply = client.login({{"hostname", "127.0.0.10"}, {"username", "u"}, {"password", "p"}});
    EXPECT_TRUE(reply["status"].is_null()) << reply.dump();
    ws = std::make_unique<WsClient>(server->port(), "/ws?id=" + reply["id"].get<std::string>());
    if (acknowledges) {
      ws->send({{"ack", 0}});
      // Until its first ack arrives a page counts as one that never acknowledges: the output
      // starts once the worker knows.
      for (int i = 0; i < 500 && !server->on_loop([&] { return server->server().workers().all().front()->acknowledges(); }); ++i)
        std::this_thread::sleep_for(10ms);
    }
    // A page held back for good fails the reads below instead of hanging the test.
    beast::get_lowest_layer(ws->stream()).expires_after(60s);
  }
  bool read_to(std::size_t size) {
    while (got.size() < size) {
      auto m = ws->read();
      if (!m) return false;
      got += *m;
    }
    return true;
  }
  // What reached this side beyond `got`, once nothing more comes.
  std::size_t arriving() {
    auto& socket = beast::get_lowest_layer(ws->stream()).socket();
    std::size_t seen = 0;
    for (int quiet = 0; quiet < 6;) {
      std::this_thread::sleep_for(50ms);
      std::size_t now = socket.available();
      quiet = now == seen ? quiet + 1 : 0;
      seen = now;
    }
    return seen;
  }
  std::size_t window() {
    return server->on_loop([&] { return server->server().workers().all().front()->window(); });
  }
};

TEST(FlowControl, AcknowledgingPagesHoldTheShellBackOthersAreNeverHeld) {
  const std::string output = random_bytes(16 << 20, 7);  // far more than any window
  for (bool acknowledges : {true, false}) {
    SCOPED_TRACE(acknowledges ? "a page that acknowledges" : "a page that never acknowledges");
    Page page(acknowledges);
    auto shell = page.backend->last();
    std::thread writer([&] { shell->say(output); });

    if (acknowledges) {
      // Nothing acknowledged yet: the worker stops at the first window.
      ASSERT_TRUE(page.read_to(Worker::kMinWindow));
      EXPECT_LE(page.got.size() + page.arriving(), Worker::kMinWindow);
      // From then on, whatever the window grows to, it stays within its bound.
      std::size_t acked = 0;
      while (page.got.size() < output.size()) {
        page.ws->send({{"ack", page.got.size() - acked}});
        acked = page.got.size();
        ASSERT_TRUE(page.read_to(acked + 1));
        EXPECT_LE(page.got.size() - acked, Worker::kMaxWindow);
      }
    }
    ASSERT_TRUE(page.read_to(output.size()));
    writer.join();
    EXPECT_EQ(page.got.size(), output.size());
    EXPECT_TRUE(page.got == output) << "every byte once, in order";
  }
}

TEST(FlowControl, TheWindowFollowsThePaceOfThePage) {
  Page page(true);
  auto shell = page.backend->last();
  std::atomic<bool> more{true};
  std::thread writer([&] {
    const std::string chunk = random_bytes(1 << 20, 3);
    while (more) shell->say(chunk);
  });

  // A page that draws as fast as the bytes come gets a wider window ...
  std::size_t acked = 0;
  while (page.got.size() < (48u << 20)) {
    ASSERT_TRUE(page.read_to(page.got.size() + 1));
    page.ws->send({{"ack", page.got.size() - acked}});
    acked = page.got.size();
  }
  std::size_t fast = page.window();
  EXPECT_GT(fast, Worker::kMinWindow);
  EXPECT_LE(fast, Worker::kMaxWindow);
  // ... and what it holds back, once the page stops, is that window.
  std::size_t ahead = page.got.size() - acked + page.arriving();
  EXPECT_LE(ahead, fast);

  // A page that draws slowly (64 KiB in 50 ms here, a little over 1 MB/s) narrows it again.
  for (auto end = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < end;) {
    if (page.got.size() - acked < (64u << 10)) {
      ASSERT_TRUE(page.read_to(acked + (64u << 10)));
    }
    std::this_thread::sleep_for(50ms);
    page.ws->send({{"ack", 64u << 10}});
    acked += 64u << 10;
  }
  EXPECT_LT(page.window(), fast);
  EXPECT_LE(page.window(), 2 * Worker::kMinWindow);

  // The writer may be blocked in the full socket pair: shutting it down ends the send.
  more = false;
  ::shutdown(shell->peer(), SHUT_RDWR);
  writer.join();
}

}  // namespace
}  // namespace harbix::velnor
