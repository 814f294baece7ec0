// The scanner's engine: magic packets, the list files, the address scan's counting with
// stand-in probes, and the port scan against real sockets on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "tools/address_scan.h"
#include "tools/port_scan.h"
#include "tools/scan_csv.h"
#include "tools/wake_on_lan.h"

namespace harbix::tools {
namespace {

using namespace std::chrono_literals;

TEST(MagicPacket, IsSixFFThenTheMacSixteenTimesWhateverTheSeparator) {
  auto colons = magic_packet("02:48:58:0a:Bc:ff");
  auto dashes = magic_packet("02-48-58-0A-BC-FF");
  auto bare = magic_packet("0248580abcff");
  ASSERT_TRUE(colons && dashes && bare);
  EXPECT_EQ(colons->size(), 102u);
  EXPECT_EQ(*colons, *dashes);
  EXPECT_EQ(*colons, *bare);
  std::vector<std::uint8_t> want(6, 0xFF);
  for (int i = 0; i < 16; ++i) want.insert(want.end(), {0x02, 0x48, 0x58, 0x0A, 0xBC, 0xFF});
  EXPECT_EQ(*colons, want);
  for (const char* bad : {"N/A", "02:48:58:0g:00:01", "02:48:58:00:00:0", ""}) EXPECT_FALSE(magic_packet(bad)) << bad;
}

TEST(WakeReport, CountsSuccessesListsFailuresAndSkipsRowsWithoutAUsableMac) {
  auto targets = wake_targets({{"10.77.0.2", "02:48:58:00:00:02"},
                               {"10.77.0.3", "N/A"},
                               {"10.77.0.4", ""},
                               {"10.77.0.1", "02-00-00-00-00-01(网关)"},
                               {"10.77.0.5", "zz"}});
  ASSERT_EQ(targets.size(), 2u);
  auto fake = [](const std::string& mac) -> std::optional<std::string> {
    if (magic_packet(mac)) return std::nullopt;
    return std::string("bad MAC");
  };
  auto r = wake_all(targets, fake);
  EXPECT_TRUE(r.any_success);
  EXPECT_EQ(r.title, "唤醒结果");
  EXPECT_EQ(r.text, "成功发送唤醒数据包到 1 个主机\n\n以下主机唤醒失败：\n10.77.0.5 (bad MAC)");
  auto none = wake_all({{"10.77.0.5", "zz"}}, fake);
  EXPECT_FALSE(none.any_success);
  EXPECT_EQ(none.title, "错误");
  EXPECT_EQ(none.text, "所有主机唤醒操作均失败");
  EXPECT_TRUE(wake_targets({{"10.77.0.3", "N/A"}}).empty());
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(HostListFile, ExportThenImportRestoresIpMacAndNameButNotPing) {
  test::TempDir dir;
  std::vector<HostRow> rows = {{"10.77.0.2", "<1ms", "02-48-58-00-00-02", "scan-h2"},
                               {"10.77.0.4", "非活动", "", ""},
                               {"10.77.0.3", "3ms", "02-48-58-00-00-03", "N/A"}};
  ASSERT_EQ(write_text_file(dir / "hosts.csv", host_csv(rows)), std::nullopt);
  auto bytes = read_file(dir / "hosts.csv");
  EXPECT_EQ(bytes.substr(0, bytes.find('\n')), "IP,状态,MAC,主机名");
  auto text = decode_host_file(bytes);
  ASSERT_TRUE(text);
  auto back = host_rows(parse_csv(*text));
  ASSERT_EQ(back.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(back[i].ip, rows[i].ip);
    EXPECT_EQ(back[i].ping, "");
    EXPECT_EQ(back[i].mac, rows[i].mac);
    EXPECT_EQ(back[i].name, rows[i].name);
  }
}

TEST(HostListFile, ImportDecodesGbkAndUtf8WithMarkAndRefusesOtherBytes) {
  // "IP,状态,MAC,主机名" and a row named 机房 in GBK.
  std::string gbk =
      "IP,\xD7\xB4\xCC\xAC,MAC,\xD6\xF7\xBB\xFA\xC3\xFB\r\n10.0.0.1,1ms,AA-BB-CC-DD-EE-FF,\xBB\xFA\xB7\xBF\r\n";
  auto text = decode_host_file(gbk);
  ASSERT_TRUE(text);
  auto rows = host_rows(parse_csv(*text));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "机房");
  auto marked = decode_host_file("\xEF\xBB\xBFIP,状态,MAC,主机名\n 10.0.0.2 ,x, m , n \n");
  ASSERT_TRUE(marked);
  rows = host_rows(parse_csv(*marked));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].ip, "10.0.0.2");
  EXPECT_EQ(rows[0].mac, "m");
  EXPECT_EQ(rows[0].name, "n");
  EXPECT_EQ(decode_host_file("IP\x80\xFF"), std::nullopt);
}

TEST(HostListFile, RowsNeedFourFieldsAndAHeaderOnlyFileGivesNone) {
  EXPECT_TRUE(host_rows(parse_csv("IP,状态,MAC,主机名\n")).empty());
  auto rows = host_rows(parse_csv("h\n1.1.1.1,a,b\n\n\"1.1.1.2\",\"x,y\",\"m\"\"1\",n,extra\n"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].ip, "1.1.1.2");
  EXPECT_EQ(rows[0].mac, "m\"1");
  EXPECT_EQ(port_csv({{"127.0.0.1", "22"}}), "IP,端口\n127.0.0.1,22\n");
}

// Collects a scan's events; waits for the one that ends it.
template <class Event>
struct Events {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Event> all;
  void push(Event e) {
    std::lock_guard lock(mutex);
    all.push_back(std::move(e));
    cv.notify_all();
  }
  template <class Pred>
  bool wait(Pred pred, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, limit, [&] { return pred(all); });
  }
  template <class Pred>
  std::size_t count(Pred pred) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), pred));
  }
};

HostProbes fake_probes(std::atomic<int>* running, std::atomic<int>* most) {
  HostProbes p;
  p.ping = [running, most](const std::string& ip) {
    int now = ++*running;
    for (int m = most->load(); now > m && !most->compare_exchange_weak(m, now);) {
    }
    std::this_thread::sleep_for(5ms);
    --*running;
    bool alive = ip.back() == '2' || ip.back() == '7';
    return platform::PingReply{alive, alive ? "1ms" : ""};
  };
  p.mac = [](const std::string& ip) { return "MAC-" + ip; };
  p.name = [](const std::string& ip) { return "name-" + ip; };
  return p;
}

TEST(AddressScanEngine, ProbesEveryAddressBoundedAndReportsTheSummaryOnce) {
  Events<HostEvent> events;
  std::atomic<int> running{0}, most{0};
  AddressScan scan(
      fake_probes(&running, &most), [&](HostEvent e) { events.push(std::move(e)); }, 8);
  auto number = scan.start(0x0A000000u + 200, 0x0A000100u + 10);  // 10.0.0.200 .. 10.0.1.10
  auto finished = [](const std::vector<HostEvent>& all) {
    return std::any_of(all.begin(), all.end(), [](const HostEvent& e) { return e.kind == HostEvent::finished; });
  };
  ASSERT_TRUE(events.wait(finished, 10s));
  EXPECT_TRUE(events.wait(
      [](auto& all) {
        return std::count_if(all.begin(), all.end(), [](const HostEvent& e) { return e.kind == HostEvent::name; }) ==
               13;
      },
      5s));
  EXPECT_EQ(events.count([](const HostEvent& e) { return e.kind == HostEvent::finished; }), 1u);
  std::lock_guard lock(events.mutex);
  std::map<std::size_t, HostEvent> replies;
  int percent = 0;
  for (const auto& e : events.all) {
    if (e.kind == HostEvent::progress) percent = e.percent;
    EXPECT_EQ(e.scan, number);
    if (e.kind == HostEvent::rows) {
      EXPECT_EQ(e.count, 67u);
    }
    if (e.kind == HostEvent::reply) {
      EXPECT_TRUE(replies.emplace(e.row, e).second) << "row " << e.row << " twice";
    }
    if (e.kind == HostEvent::finished) {
      EXPECT_EQ(e.count, 67u);
      EXPECT_EQ(e.alive, 13u);  // .2, .7, .12, .17, ... of 200..255 and 0..10
    }
  }
  ASSERT_EQ(replies.size(), 67u);
  EXPECT_EQ(replies[2].ping, "1ms");  // 10.0.0.202
  EXPECT_EQ(replies[2].mac, "MAC-10.0.0.202");
  EXPECT_EQ(replies[3].ping, "非活动");
  EXPECT_EQ(replies[3].mac, "");
  EXPECT_EQ(percent, 100);
  EXPECT_LE(most.load(), 8);
  EXPECT_FALSE(scan.running());
}

TEST(AddressScanEngine, AStoppedScanStartsNoMoreProbesAndNeverReportsItsEnd) {
  Events<HostEvent> events;
  std::atomic<int> running{0}, most{0};
  auto probes = fake_probes(&running, &most);
  auto ping = probes.ping;
  probes.ping = [ping](const std::string& ip) {
    std::this_thread::sleep_for(50ms);
    return ping(ip);
  };
  AddressScan scan(
      probes, [&](HostEvent e) { events.push(std::move(e)); }, 4);
  scan.start(0x0A000001u, 0x0A0000FEu);
  std::this_thread::sleep_for(120ms);
  scan.stop();
  EXPECT_FALSE(scan.running());
  ASSERT_TRUE(events.wait(
      [](auto& all) {
        return std::any_of(all.begin(), all.end(), [](const HostEvent& e) { return e.kind == HostEvent::launched; });
      },
      5s));
  std::this_thread::sleep_for(200ms);  // the probes that ran have ended
  auto replies = events.count([](const HostEvent& e) { return e.kind == HostEvent::reply; });
  EXPECT_GT(replies, 0u);
  EXPECT_LT(replies, 40u);
  EXPECT_EQ(events.count([](const HostEvent& e) { return e.kind == HostEvent::finished; }), 0u);
  // The launcher says how many probes it started: exactly the ones that answered, and those
  // for the first addresses of the range (a window keeps a row for each of them only).
  std::size_t launched = 0, beyond = 0;
  {
    std::lock_guard lock(events.mutex);
    for (const auto& e : events.all)
      if (e.kind == HostEvent::launched) launched = e.count;
    for (const auto& e : events.all) beyond += e.kind == HostEvent::reply && e.row >= launched;
  }
  EXPECT_EQ(launched, replies);
  EXPECT_EQ(beyond, 0u);
}

// Listening sockets of this test on 127.0.0.1, and what else listens there (from /proc/net/tcp).
std::set<int> loopback_listeners() {
  std::set<int> out;
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string slot, local, remote, state;
    s >> slot >> local >> remote >> state;
    if (state != "0A") continue;
    auto addr = local.substr(0, 8);
    if (addr == "0100007F" || addr == "00000000") out.insert(std::stoi(local.substr(9), nullptr, 16));
  }
  return out;
}

int listen_on_loopback() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(::listen(fd, 64), 0);
  return fd;
}

int port_of(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

int thread_count() {
  int n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(PortScanEngine, AllPortsOfLoopbackOnBoundedThreadsWithExactCounting) {
  std::vector<int> mine;
  for (int i = 0; i < 3; ++i) mine.push_back(listen_on_loopback());
  auto expected = loopback_listeners();
  for (int fd : mine) ASSERT_TRUE(expected.count(port_of(fd)));
  Events<PortEvent> events;
  int before = thread_count();
  PortScan scan([&](PortEvent e) { events.push(std::move(e)); });
  auto plan = check_host_ports("127.0.0.1", "1", "65535");
  ASSERT_EQ(plan.error, "");
  scan.start(plan);
  int most = before;
  auto finished = [](auto& all) {
    return std::any_of(all.begin(), all.end(), [](const PortEvent& e) { return e.kind == PortEvent::finished; });
  };
  // Other programs on this machine (tests running beside this one) open and close listeners
  // on 127.0.0.1 while the scan runs: what listened at any look during the scan counts too.
  std::set<int> during;
  while (!events.wait(finished, 20ms)) {
    most = std::max(most, thread_count());
    ASSERT_LT(most, before + 3) << "the scan started threads of its own for its probes";
    for (int p : loopback_listeners()) during.insert(p);
  }
  std::lock_guard lock(events.mutex);
  std::set<int> open;
  int last_percent = -1;
  for (const auto& e : events.all) {
    if (e.kind == PortEvent::open) {
      EXPECT_TRUE(open.insert(e.port).second);
    }
    if (e.kind == PortEvent::progress) {
      EXPECT_GT(e.percent, last_percent);
      last_percent = e.percent;
    }
    if (e.kind == PortEvent::finished) {
      EXPECT_EQ(e.count, 65535u);
      EXPECT_EQ(e.total, open.size());
    }
  }
  EXPECT_EQ(last_percent, 100);
  for (int fd : mine) EXPECT_TRUE(open.count(port_of(fd))) << port_of(fd);
  // Whatever listened throughout was found, and nothing that did not listen.
  auto after = loopback_listeners();
  for (int p : expected)
    if (after.count(p)) {
      EXPECT_TRUE(open.count(p)) << p;
    }
  for (int p : open) EXPECT_TRUE(expected.count(p) || after.count(p) || during.count(p)) << p;
  EXPECT_FALSE(scan.running());
  for (int fd : mine) ::close(fd);
}

TEST(PortScanEngine, KeepsEachProbesTimeLimitAndAStopEndsTheScanWithoutSummary) {
  // A listener whose backlog is full leaves further connects pending: they must end at the
  // limit, not hang, and each be counted once.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 0), 0);
  int port = port_of(fd);
  Events<PortEvent> events;
  PortScan scan([&](PortEvent e) { events.push(std::move(e)); }, 16, 300ms);
  PortScanPlan plan;
  plan.network = true;
  plan.first = plan.last = 0x7F000001u;
  plan.port = port;
  auto t0 = std::chrono::steady_clock::now();
  scan.start(plan);
  ASSERT_TRUE(events.wait(
      [](auto& all) {
        return std::any_of(all.begin(), all.end(), [](const PortEvent& e) { return e.kind == PortEvent::finished; });
      },
      5s));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  ::close(fd);

  Events<PortEvent> stopped;
  PortScan slow([&](PortEvent e) { stopped.push(std::move(e)); }, 4, 1000ms);
  auto loopback_plan = check_host_ports("127.0.0.1", "1", "65535");
  slow.start(loopback_plan);
  slow.stop();
  EXPECT_FALSE(slow.running());
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(stopped.count([](const PortEvent& e) { return e.kind == PortEvent::finished; }), 0u);
  EXPECT_LT(stopped.count([](const PortEvent& e) { return e.kind == PortEvent::progress; }), 100u);
}

}  // namespace
}  // namespace harbix::tools
