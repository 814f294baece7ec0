#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include "app/update_check.h"
#include "support/temp_dir.h"

namespace harbix::app {
namespace {

TEST(UpdateCheck, OnlyGreaterWholeNumbersAreOffers) {
  struct Case {
    const char* output;
    std::optional<long> build;
  } const cases[] = {{"250215", 250215}, {"250215\n", 250215}, {" 300000 \r\n", 300000}, {"250214", std::nullopt},
                     {"250213", std::nullopt}, {"", std::nullopt}, {"abc", std::nullopt}, {"250215a", std::nullopt},
                     {"-250215", std::nullopt}, {"2.5", std::nullopt}, {"<html>404</html>", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(newer_build(c.output), c.build) << c.output;
}

TEST(UpdateCheck, ServerSettingIsABaseUrlOrNothing) {
  for (const char* ok : {"http://127.0.0.1:8000", "https://updates.example.com", "http://host"})
    EXPECT_TRUE(valid_update_server(ok)) << ok;
  for (const char* bad : {"", "updates.example.com", "ftp://host", "http://host/path", "http://host;rm -rf /",
                          "http://-o/tmp/x", "http://host:123456", "http://ho st"})
    EXPECT_FALSE(valid_update_server(bad)) << bad;
}

TEST(UpdateCheck, RunsCurlWithTheVersionUrlOnly) {
  std::vector<std::string> seen;
  auto offer = check_for_update("http://127.0.0.1:9", [&](const std::vector<std::string>& argv) {
    seen = argv;
    return platform::ProgramResult{0, "250300\n", false};
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"curl", "http://127.0.0.1:9/version"}));
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->build, 250300);
  EXPECT_EQ(offer->download_url, "http://127.0.0.1:9/harbix");
  EXPECT_FALSE(check_for_update("", [&](const auto&) -> platform::ProgramResult { ADD_FAILURE(); return {}; }));
}

// A check that is still waiting for its answer when another one starts (a slow server, a
// second start) is outdated: only the newest check's offer is shown.
TEST(UpdateCheck, OnlyTheNewestCheckOffersAndOnlyThroughThePost) {
  std::mutex mutex;
  std::vector<std::function<void()>> posted;  // the window's thread, run by hand
  Post post = [&](std::function<void()> call) {
    std::lock_guard lock(mutex);
    posted.push_back(std::move(call));
  };
  auto run_posted = [&] {
    std::vector<std::function<void()>> calls;
    {
      std::lock_guard lock(mutex);
      calls.swap(posted);
    }
    for (auto& c : calls) c();
  };
  std::vector<long> offered;
  auto offer = [&](const UpdateOffer& o) { offered.push_back(o.build); };
  auto answering = [](const char* output, std::shared_future<void> when = {}) {
    return [output, when](const std::vector<std::string>&) {
      if (when.valid()) when.wait();
      return platform::ProgramResult{0, output, false};
    };
  };
  auto checks = std::make_shared<Latest>();
  std::promise<void> slow_answer;
  auto slow = start_update_check("http://127.0.0.1:9", post, checks, offer,
                                 answering("250400\n", slow_answer.get_future().share()));
  auto fresh = start_update_check("http://127.0.0.1:9", post, checks, offer, answering("250500\n"));
  fresh->wait();
  EXPECT_TRUE(offered.empty()) << "the offer waits for the window's thread";
  run_posted();
  EXPECT_EQ(offered, (std::vector<long>{250500}));
  slow_answer.set_value();
  slow->wait();
  run_posted();
  EXPECT_EQ(offered, (std::vector<long>{250500})) << "the outdated check's offer is dropped";

  start_update_check("http://127.0.0.1:9", post, checks, offer, answering("250214\n"))->wait();
  EXPECT_TRUE(posted.empty()) << "no newer build: nothing posted";
  EXPECT_EQ(start_update_check("", post, checks, offer), nullptr);
}

// Against a real HTTP server on loopback, through the real curl.
TEST(UpdateCheck, AgainstALocalHttpServer) {
  if (std::system("command -v curl >/dev/null && command -v python3 >/dev/null") != 0) GTEST_SKIP() << "no curl";
  test::TempDir dir;
  struct Reply {
    const char* body;
    std::optional<long> build;
  } const replies[] = {{"250215\n", 250215}, {"250214\n", std::nullopt}, {"", std::nullopt}};
  for (const auto& r : replies) {
    test::write_file(dir / "version", r.body);
    test::write_file(dir / "harbix", "download page");
    // Port 0: the server picks a free port and prints it.
    std::string cmd = "cd " + dir.path().string() +
                      " && python3 -c 'import http.server,socketserver,sys\n"
                      "h=http.server.SimpleHTTPRequestHandler\nh.log_message=lambda *a:None\n"
                      "s=socketserver.TCPServer((\"127.0.0.1\",0),h)\n"
                      "print(s.server_address[1],flush=True)\ns.handle_request()' & echo $!";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    int pid = 0, port = 0;
    ASSERT_EQ(std::fscanf(p, "%d", &pid), 1);
    ASSERT_EQ(std::fscanf(p, "%d", &port), 1);
    auto offer = check_for_update("http://127.0.0.1:" + std::to_string(port));
    ::pclose(p);
    ::kill(pid, SIGTERM);  // normally already gone after its one request
    EXPECT_EQ(offer ? std::optional<long>(offer->build) : std::nullopt, r.build) << r.body;
  }
  EXPECT_FALSE(check_for_update("http://127.0.0.1:1")) << "nothing listens: silent";
}

TEST(Program, MissingProgramAndTimeLimit) {
  auto missing = platform::run_program({"harbix-no-such-program"}, std::chrono::seconds(5));
  EXPECT_EQ(missing.exit_code, -1);
  EXPECT_EQ(missing.output, "");
  auto slow = platform::run_program({"sleep", "10"}, std::chrono::milliseconds(200));
  EXPECT_TRUE(slow.timed_out);
  auto echo = platform::run_program({"printf", "%s|", "a b", "$(x)"}, std::chrono::seconds(5));
  EXPECT_EQ(echo.exit_code, 0);
  EXPECT_EQ(echo.output, "a b|$(x)|") << "arguments reach the program unchanged, no shell";
}

}  // namespace
}  // namespace harbix::app
