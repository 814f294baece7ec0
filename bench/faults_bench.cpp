// What every blocking wait of the SSH core ends on when its link fails: each operation against
// the lab's controller through the fault relay, on a frozen and on a reset link, with the time it
// took, the error kind and text, and the keepalive requests left unanswered when the link was
// given up; then close-all under a batch of silent hosts beside the login timeout.
//   faults_bench HOST USER PASSWORD [TIMEOUT_S] [KEEPALIVE_S]
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/globals.h"
#include "ssh/channel.h"
#include "ssh/error.h"
#include "ssh/sftp.h"
#include "ssh/ssh_client.h"
#include "ssh/transport.h"
#include "support/fault_relay.h"
#include "workspace/connections.h"

using namespace harbix;
using Clock = std::chrono::steady_clock;

namespace {

const char* kind_name(ssh::Error::Kind k) {
  switch (k) {
    case ssh::Error::Kind::connect: return "connect";
    case ssh::Error::Kind::auth: return "auth";
    case ssh::Error::Kind::host_key: return "host_key";
    case ssh::Error::Kind::channel: return "channel";
    case ssh::Error::Kind::closed: return "closed";
    case ssh::Error::Kind::protocol: return "protocol";
    case ssh::Error::Kind::sftp: return "sftp";
    case ssh::Error::Kind::cancelled: return "cancelled";
    case ssh::Error::Kind::local: return "local";
    case ssh::Error::Kind::timeout: return "timeout";
    case ssh::Error::Kind::lost: return "lost";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: faults_bench HOST USER PASSWORD [TIMEOUT_S] [KEEPALIVE_S]\n");
    return 2;
  }
  const std::string host = argv[1], user = argv[2], password = argv[3];
  const int timeout = argc > 4 ? std::stoi(argv[4]) : 5;
  const int keepalive = argc > 5 ? std::stoi(argv[5]) : 2;
  app::globals.timeout = timeout;
  app::globals.keepalive = keepalive;
  std::printf("configured timeout %d s, keepalive %d s (lost after 3 unanswered)\n", timeout, keepalive);
  std::printf("%-22s %-7s %8s  %-9s %-10s %s\n", "operation", "fault", "seconds", "kind", "ended by", "unanswered");

  using Op = std::function<void(ssh::sshClient&)>;
  struct Case {
    const char* name;
    Op op;
    bool idle;  // waits without asking anything of the server: only the keepalive can end it
  } cases[] = {
      {"shell read (idle)",
       [](ssh::sshClient& s) {
         char buf[256];
         auto ch = s.channel.get();
         for (;;)
           if (ch->read(buf, sizeof buf) == 0) break;
       },
       true},
      {"recv", [](ssh::sshClient& s) { s.recv("sleep 0.2; echo x"); }, false},
      {"shell open", [](ssh::sshClient& s) { s.ssh->invoke_shell(); }, false},
      {"sftp open", [](ssh::sshClient& s) { s.get_sftp(); }, false},
      {"sftp stat", [](ssh::sshClient& s) { s.get_sftp()->stat("/etc/hostname"); }, false},
  };
  for (const char* fault : {"freeze", "reset"}) {
    for (const auto& c : cases) {
      test::FaultRelay relay(host, 22);
      auto session = std::make_shared<ssh::sshClient>(relay.address(), relay.port(), user, password);
      try {
        session->connect(timeout * 2);
      } catch (const std::exception& e) {
        std::printf("%-22s login failed: %s\n", c.name, e.what());
        continue;
      }
      auto transport = session->ssh->get_transport();
      std::shared_ptr<ssh::Sftp> early;
      // SFTP requests on an open session: the session is opened before the fault.
      Op op = c.op;
      if (std::string(c.name) == "sftp stat") {
        early = session->get_sftp();
        op = [early](ssh::sshClient&) { early->stat("/etc/hostname"); };
      }
      // An idle wait is under way when its link fails; every other operation starts on a link
      // that has just failed.
      auto strike = [&] { std::string(fault) == "freeze" ? relay.freeze() : relay.reset(); };
      std::thread fault_thread([&] {
        if (!c.idle) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        strike();
      });
      if (!c.idle) strike();
      const auto start = Clock::now();
      std::string kind = "none", ended = "returned";
      try {
        op(*session);
      } catch (const ssh::Error& e) {
        kind = kind_name(e.kind());
        const std::string what = e.what();
        if (std::string(fault) == "reset")
          ended = "reset";
        else if (what.find("Keepalive") != std::string::npos)
          ended = "keepalive";
        else
          ended = "deadline";
      } catch (const std::exception& e) {
        kind = "other";
      }
      const double took = std::chrono::duration<double>(Clock::now() - start).count();
      fault_thread.join();
      std::printf("%-22s %-7s %8.2f  %-9s %-10s %d\n", c.name, fault, took, kind.c_str(), ended.c_str(),
                  transport->keepalives_unanswered());
      std::fflush(stdout);
      session->close();
    }
  }

  // Close-all while a batch of 60 silent hosts logs in (10 at a time, login timeout 30 s).
  app::globals.timeout = 30;
  app::globals.max_thread = 10;
  std::vector<std::unique_ptr<test::FaultRelay>> silent;
  for (int i = 0; i < 60; ++i) {
    silent.push_back(std::make_unique<test::FaultRelay>(host, 22, "127.0.4." + std::to_string(10 + i), 2255));
    silent.back()->freeze();
  }
  app::SessionRegistry registry;
  app::Shared<workspace::Connections::Session> current;
  std::vector<std::function<void()>> posted;  // nothing runs them: the GUI thread is this one
  std::mutex posted_mutex;
  workspace::Connections connections(
      [&](std::function<void()> call) {
        std::lock_guard lock(posted_mutex);
        posted.push_back(std::move(call));
      },
      {}, registry, current);
  connections.start_connect({"60", "127.0.4.10", "2255", user, password, "", ""});
  for (int i = 0; i < 200; ++i) {
    int accepted = 0;
    for (auto& r : silent) accepted += r->accepted();
    if (accepted >= 10) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto close_start = Clock::now();
  connections.close_all();
  const double gui_hold = std::chrono::duration<double>(Clock::now() - close_start).count();
  connections.wait_background();
  const double all_ended = std::chrono::duration<double>(Clock::now() - close_start).count();
  int accepted = 0;
  for (auto& r : silent) accepted += r->accepted();
  std::printf("close-all under a batch of 60 silent hosts: GUI thread held %.3f s, every login ended after %.3f s "
              "(login timeout 30 s; %d of 60 logins had started)\n",
              gui_hold, all_ended, accepted);
  std::printf("ratio (close-all's GUI hold / login timeout): %.4f\n", gui_hold / 30.0);
  return 0;
}
