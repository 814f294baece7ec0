// One connection used by every kind of user at once, as the program does: a shell written
// by one thread and read by another, several exec recv()s, two SFTP transfers each way and
// liveness tests. Every byte is accounted for. Run it under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "lab_env.h"
#include "ssh/channel.h"
#include "ssh/error.h"
#include "ssh/sftp.h"
#include "ssh/ssh_client.h"
#include "support/random_bytes.h"
#include "support/temp_dir.h"

namespace harbix::ssh {
namespace {

using namespace std::chrono_literals;
using test::random_bytes;

std::string expected_seq(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += std::to_string(i) + "\n";
  return s;
}

TEST(SshConcurrency, OneConnectionServesEveryoneAtOnce) {
  HARBIX_REQUIRE_LAB();
  app::globals.vdi_user = env["LAB_VDI_USER"];
  sshClient client(env["LAB_CONTROLLER"], 22, env["LAB_USER"], env["LAB_USER_PWD"]);
  client.connect(10);
  auto shell = client.channel.get();
  shell->set_overflow(Channel::Overflow::block, 64 * 1024);  // a reader is attached now
  test::TempDir dir;
  const std::string remote_dir = client.recv("mktemp -d ~/harbix-conc-XXXXXX").substr(0, 100);
  const std::string rdir = remote_dir.substr(0, remote_dir.find('\n'));

  // The shell: quiet prompt, then numbered lines written by one thread, read by another.
  const int kLines = 400;
  std::string shell_out;
  std::thread shell_reader([&] {
    char buf[4096];
    while (shell_out.find("END-OF-LINES") == std::string::npos) {
      auto n = shell->read_until(buf, sizeof buf, std::chrono::steady_clock::now() + 60s);
      if (!n || *n == 0) break;
      shell_out.append(buf, *n);
    }
  });
  std::thread shell_writer([&] {
    client.send("stty -echo; PS1=; PS2=; echo BEGIN-''OF-LINES");
    for (int i = 0; i < kLines; ++i) client.send("printf 'L%05d\\n' " + std::to_string(i));
    client.send_only("echo END-''OF-LINES\n");
  });

  std::atomic<int> recv_ok{0};
  std::vector<std::thread> execs;
  for (int t = 0; t < 3; ++t)
    execs.emplace_back([&, t] {
      for (int k = 0; k < 4; ++k) {
        int n = 2000 + 1000 * t + k;
        if (client.recv("seq 1 " + std::to_string(n)) == expected_seq(n)) ++recv_ok;
      }
    });

  std::atomic<int> transfers_ok{0};
  std::vector<std::thread> transfers;
  for (int t = 0; t < 2; ++t)
    transfers.emplace_back([&, t] {
      std::string data = random_bytes((6 << 20) + 1000 * t + 1, 40 + t);
      std::string name = "t" + std::to_string(t);
      test::write_file(dir / name, data);
      auto sftp = client.get_sftp();
      sftp->put((dir / name).string(), rdir + "/" + name);
      sftp->get(rdir + "/" + name, (dir / (name + ".back")).string());
      sftp->close();
      if (test::read_file(dir / (name + ".back")) == data) ++transfers_ok;
    });

  std::atomic<bool> stop{false};
  std::atomic<int> link_checks{0}, link_failures{0};
  std::thread prober([&] {
    while (!stop) {
      if (!client.linkok()) ++link_failures;
      ++link_checks;
      std::this_thread::sleep_for(5ms);
    }
  });

  for (auto& t : execs) t.join();
  for (auto& t : transfers) t.join();
  shell_writer.join();
  shell_reader.join();
  stop = true;
  prober.join();

  EXPECT_EQ(recv_ok, 12);
  EXPECT_EQ(transfers_ok, 2);
  EXPECT_GT(link_checks, 0);
  EXPECT_EQ(link_failures, 0);
  std::string want;
  for (int i = 0; i < kLines; ++i) {
    char line[16];
    std::snprintf(line, sizeof line, "L%05d\r\n", i);
    want += line;
  }
  auto begin = shell_out.find("BEGIN-OF-LINES\r\n");
  auto end = shell_out.find("END-OF-LINES");
  ASSERT_NE(begin, std::string::npos) << shell_out;
  ASSERT_NE(end, std::string::npos) << shell_out.substr(shell_out.size() > 2000 ? shell_out.size() - 2000 : 0);
  begin += std::strlen("BEGIN-OF-LINES\r\n");
  EXPECT_EQ(shell_out.substr(begin, end - begin), want);
  client.recv("rm -rf '" + rdir + "'");
}

}  // namespace
}  // namespace harbix::ssh
