// Page flow control: a page that acknowledges what it has drawn holds the worker's reading
// to a bounded amount ahead of it; a page that never acknowledges is never held back.

#include <gtest/gtest.h>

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

TEST(FlowControl, AcknowledgingPagesHoldTheShellBackOthersAreNeverHeld) {
  const std::string output = random_bytes(1 << 20, 7);  // far more than one window
  for (bool acknowledges : {true, false}) {
    SCOPED_TRACE(acknowledges ? "a page that acknowledges" : "a page that never acknowledges");
    auto backend = std::make_shared<FakeBackend>();
    Options options;
    apply_switches(options, {"--delay=60"});
    RunningServer server(options, backend);
    Client client(server.port());
    json reply = client.login({{"hostname", "127.0.0.10"}, {"username", "u"}, {"password", "p"}});
    ASSERT_TRUE(reply["status"].is_null()) << reply.dump();
    WsClient page(server.port(), "/ws?id=" + reply["id"].get<std::string>());
    if (acknowledges) page.send({{"ack", 0}});
    // A page held back for good fails the reads below instead of hanging the test.
    beast::get_lowest_layer(page.stream()).expires_after(20s);
    auto shell = backend->last();
    std::thread writer([&] { shell->say(output); });

    std::string got;
    auto read_to = [&](std::size_t size) {
      while (got.size() < size) {
        auto m = page.read();
        if (!m) return false;
        got += *m;
      }
      return true;
    };
    ASSERT_TRUE(read_to(Worker::kAckWindow));
    if (acknowledges) {
      // Nothing acknowledged yet: the worker stops within one read of the window.
      std::this_thread::sleep_for(300ms);
      std::size_t in_flight = got.size() + beast::get_lowest_layer(page.stream()).socket().available();
      EXPECT_LE(in_flight, Worker::kAckWindow + kReadSize + 1024);
      page.send({{"ack", got.size()}});
      while (got.size() < output.size()) {
        std::size_t before = got.size();
        ASSERT_TRUE(read_to(std::min(output.size(), before + 1)));
        page.send({{"ack", got.size() - before}});
      }
    }
    ASSERT_TRUE(read_to(output.size()));
    writer.join();
    EXPECT_EQ(got.size(), output.size());
    EXPECT_TRUE(got == output) << "every byte once, in order";
  }
}

}  // namespace
}  // namespace harbix::velnor
