// The tool's server holder: a start serves the folder on every interface with every right,
// a stop ends the serving thread once no session is open, and a stop that comes before the
// server is built still stops it (the user may press the button again at once).
#include <chrono>
#include <fstream>
#include <future>

#include <boost/asio.hpp>

#include "platform/process.h"
#include "tools/ftpd.h"

namespace harbix::tools {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::uint16_t free_port() {
  boost::asio::io_context io;
  // Free on every interface, as the tool's server listens: a port free on 127.0.0.1 alone may
  // be the local port of another program's connection from some other address.
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::address_v4::any(), 0});
  return a.local_endpoint().port();
}

class FtpdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("ftpd_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "shared.txt") << "shared";
    ftpd.dir = dir.string();
    ftpd.port = std::to_string(free_port());
  }
  void TearDown() override { fs::remove_all(dir); }
  std::future<void> run() {
    return std::async(std::launch::async, [this] { ftpd.start_ftpd(); });
  }
  // The server of a start under way; on failure the start's own error.
  ::testing::AssertionResult serving(std::future<void>& loop) {
    for (int i = 0; i < 500; ++i) {
      if (ftpd.server()) return ::testing::AssertionSuccess();
      if (loop.wait_for(10ms) == std::future_status::ready) {
        try {
          loop.get();
          return ::testing::AssertionFailure() << "the loop ended";
        } catch (const std::exception& e) {
          return ::testing::AssertionFailure() << e.what();
        }
      }
    }
    return ::testing::AssertionFailure() << "no server after 5 s";
  }
  fs::path dir;
  FTPD ftpd;
};

TEST_F(FtpdTest, StartServesWithEveryRightAndStopEndsTheLoop) {
  auto loop = run();
  ASSERT_TRUE(serving(loop));
  const std::string url = "ftp://127.0.0.1:" + ftpd.port + "/";
  auto get = platform::run_program({"curl", "-sS", "--max-time", "10", url + "shared.txt"}, 20s);
  EXPECT_EQ(get.output, "shared");
  auto rename = platform::run_program(
      {"curl", "-sS", "--max-time", "10", "-Q", "-RNFR shared.txt", "-Q", "-RNTO moved.txt", url}, 20s);
  EXPECT_EQ(rename.exit_code, 0);
  EXPECT_TRUE(fs::exists(dir / "moved.txt"));
  ftpd.stop_ftpd();
  EXPECT_EQ(loop.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(ftpd.server(), nullptr);
}

TEST_F(FtpdTest, AStopBeforeTheServerIsBuiltStillStopsIt) {
  ftpd.stop_ftpd();
  auto loop = run();
  ASSERT_EQ(loop.wait_for(10s), std::future_status::ready);
  EXPECT_NO_THROW(loop.get());
  // ...and only that start: the next one serves.
  auto next = run();
  ASSERT_TRUE(serving(next));
  ftpd.stop_ftpd();
  EXPECT_EQ(next.wait_for(10s), std::future_status::ready);
}

TEST_F(FtpdTest, AStopForAStartThatFailedDoesNotStopTheNextStart) {
  const auto good = ftpd.port;
  ftpd.stop_ftpd();
  ftpd.port = "abc";
  EXPECT_THROW(ftpd.start_ftpd(), FtpError);
  ftpd.port = good;
  auto next = run();
  ASSERT_TRUE(serving(next));
  EXPECT_EQ(next.wait_for(200ms), std::future_status::timeout);
  ftpd.stop_ftpd();
  EXPECT_EQ(next.wait_for(10s), std::future_status::ready);
}

TEST_F(FtpdTest, APortThatIsNoNumberOrAFolderThatIsMissingFailsTheStart) {
  for (const char* port : {"abc", "", "65536", "-1", "21x"}) {
    ftpd.port = port;
    EXPECT_THROW(ftpd.start_ftpd(), FtpError) << port;
  }
  ftpd.port = std::to_string(free_port());
  ftpd.dir = (dir / "missing").string();
  EXPECT_THROW(ftpd.start_ftpd(), FtpError);
}

}  // namespace
}  // namespace harbix::tools
