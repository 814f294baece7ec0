// The remote-command runner against the lab's OpenSSH: outputs and status, the deadline, the
// output cap, cancellation, and single words quoted for a real remote shell.
#include <gtest/gtest.h>

#include <thread>

#include "app/validate.h"
#include "lab_env.h"
#include "ssh/remote_command.h"
#include "ssh/transport.h"

namespace harbix::ssh {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class RemoteCommandLab : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!env.up()) FAIL() << "the lab is not running: start it with scripts/lab up";
    LoginOptions o;
    o.host = env["LAB_CONTROLLER"];
    o.username = env["LAB_USER"];
    o.password = env["LAB_USER_PWD"];
    transport = Transport::login(o);
  }
  const test::LabEnv& env = test::LabEnv::get();
  std::shared_ptr<Transport> transport;
};

TEST_F(RemoteCommandLab, ReturnsBothOutputsAndTheExitStatus) {
  auto r = run_command(*transport, "echo out; echo err >&2; exit 3");
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_FALSE(r.ok());
  EXPECT_FALSE(r.timed_out || r.truncated || r.cancelled);
  EXPECT_TRUE(run_command(*transport, "true").ok());
}

TEST_F(RemoteCommandLab, ACommandThatOutlivesItsDeadlineIsEndedAndReported) {
  const std::string marker = "/tmp/harbix-rc-" + std::to_string(::getpid());
  auto t0 = Clock::now();
  CommandOptions one_second;
  one_second.timeout = 1s;
  auto r = run_command(*transport, "echo $$ > " + marker + "; echo started; exec sleep 60", one_second);
  EXPECT_LT(Clock::now() - t0, 5s);
  EXPECT_TRUE(r.timed_out);
  EXPECT_FALSE(r.exit_status);
  EXPECT_EQ(r.out, "started\n") << "what came before the deadline is kept";
  // The command itself is gone from the host, not only our channel.
  auto gone = run_command(*transport, "sleep 0.5; kill -0 $(cat " + marker + ") 2>/dev/null; s=$?; rm -f " + marker +
                                          "; exit $s");
  EXPECT_NE(gone.exit_status, 0) << "the sleeping command still runs";
}

TEST_F(RemoteCommandLab, OutputBeyondTheCapEndsTheCommand) {
  CommandOptions capped;
  capped.max_output = 1u << 20;
  auto t0 = Clock::now();
  auto r = run_command(*transport, "head -c 100M /dev/zero", capped);
  EXPECT_TRUE(r.truncated);
  EXPECT_EQ(r.out.size(), 1u << 20);
  EXPECT_LT(Clock::now() - t0, 10s);
  EXPECT_TRUE(run_command(*transport, "echo still-usable").ok()) << "the connection goes on";
}

TEST_F(RemoteCommandLab, AStopRequestEndsTheCommand) {
  std::stop_source stop;
  CommandOptions o;
  o.stop = stop.get_token();
  o.timeout = 30s;
  std::thread stopper([&] {
    std::this_thread::sleep_for(300ms);
    stop.request_stop();
  });
  auto t0 = Clock::now();
  auto r = run_command(*transport, "sleep 30", o);
  stopper.join();
  EXPECT_TRUE(r.cancelled);
  EXPECT_LT(Clock::now() - t0, 5s);
}

TEST_F(RemoteCommandLab, QuotedWordsComeThroughTheRemoteShellUnchanged) {
  const std::string words[] = {"with blanks", "it's", "\"double\"", "$(id -u)", "`id`", "$HOME", "a;b&&c|d",
                               "line\nbreak", "* ?", "中文 名字", "\\", "-n", "!x", "a'\"'b"};
  for (const auto& w : words) {
    auto r = run_command(*transport, "printf %s " + app::shell_quote(w));
    EXPECT_EQ(r.out, w) << app::shell_quote(w);
    EXPECT_EQ(r.exit_status, 0);
  }
}

}  // namespace
}  // namespace harbix::ssh
