// The system monitor through its real window against the lab's hosts: what it offers and
// lists, a known disk load read back as a rate, the interface details following the choice,
// closing it while it samples, and a frozen link to its host: it shows that it is loading while
// every window goes on, and ends with the error after the deadline.
#include "workspace/ui/system_moniter.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stop_token>
#include <thread>

#include <wx/timer.h>
#include <wx/weakref.h>

#include "app/gui_thread.h"
#include "app/validate.h"
#include "gui/input.h"
#include "kit/mGauge.h"
#include "ssh/remote_command.h"
#include "support/fault_relay.h"
#include "workspace/ui/workspace_lab.h"

namespace harbix::workspace::ui {
namespace {

std::string text(const wxStaticText* label) { return label->GetLabel().utf8_string(); }

std::vector<std::string> choices(const wxChoice* choice) {
  std::vector<std::string> names;
  for (unsigned i = 0; i < choice->GetCount(); ++i) names.push_back(choice->GetString(i).utf8_string());
  return names;
}

// "1.0M/s" or "983K/s" back to KiB per second (-1 for another form).
double kib_per_second(const std::string& rate) {
  if (rate.size() < 4 || !rate.ends_with("/s")) return -1;
  const char unit = rate[rate.size() - 3];
  const double number = std::atof(rate.substr(0, rate.size() - 3).c_str());
  return unit == 'K' ? number : unit == 'M' ? number * 1024 : -1;
}

// The process's threads of that name.
int threads_named(const std::string& name) {
  int n = 0;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::string value;
      std::getline(comm, value);
      n += value == name;
    }
    ::closedir(dir);
  }
  return n;
}
int sampling_threads() { return threads_named(SystemSampler::kThreadName); }

// A block device that only this test reads: the machine's zram0, given a size while the test
// runs when nobody else uses it (size 0), and reset afterwards. The lab's disks are the
// machine's shared disk, which every build on the machine reads too.
class QuietDisk {
 public:
  QuietDisk() {
    if (read("disksize") != "0") return;
    std::ofstream("/sys/block/zram0/disksize") << "64M";
    claimed_ = read("disksize") == "67108864";
  }
  ~QuietDisk() {
    if (claimed_) std::ofstream("/sys/block/zram0/reset") << "1";
  }
  bool claimed() const { return claimed_; }

 private:
  static std::string read(const std::string& name) {
    std::ifstream in("/sys/block/zram0/" + name);
    std::string value;
    in >> value;
    return value;
  }
  bool claimed_ = false;
};

// The monitor windows on a plain frame (the workspace itself is not needed to open them).
class SystemMonitorLab : public gui::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    app::globals.timeout = 5;
  }
  static bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = 40s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      gui::settle();
      if (done()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return done();
  }

  // A session of the lab's ordinary user on a compute node, as the workspace holds them.
  std::shared_ptr<ssh::sshClient> login(const std::string& host) { return login(host, 22); }
  std::shared_ptr<ssh::sshClient> login(const std::string& host, int port) {
    const auto& env = test::LabEnv::get();
    auto conn = std::make_shared<ssh::sshClient>(host, port, env["LAB_USER"], env["LAB_USER_PWD"]);
    app::GuiWaitAllowed set_up;  // the test's own login, before it opens the window
    conn->connect();
    sessions_.push_back(conn);
    return conn;
  }
  // Opened as its buttons do, then loaded (the basic information and the first sample in).
  system_moniter* open(const std::shared_ptr<ssh::sshClient>& conn) {
    auto* window = system_moniter::create(frame, wxString::FromUTF8(conn->host.get()), conn);
    window->Show();
    EXPECT_TRUE(window->loading());
    if (!wait_until([&] { return !window->loading(); }, 30s)) return nullptr;
    gui::settle(window);
    return window;
  }
  void TearDown() override {
    GuiTest::TearDown();  // the windows first, then their sessions
    for (auto& conn : sessions_) conn->close();
  }
  static bool is_open(wxWindow* window) {
    for (wxWindow* w : wxTopLevelWindows)
      if (w == window && !w->IsBeingDeleted()) return true;
    return false;
  }
  // Waits for `count` more samples to have reached the window.
  static bool wait_samples(system_moniter* window, std::uint64_t count, std::chrono::seconds limit = 20s) {
    const std::uint64_t target = window->sampler().samples() + count;
    return wait_until([&] { return window->sampler().samples() >= target; }, limit);
  }

  std::vector<std::shared_ptr<ssh::sshClient>> sessions_;
};

TEST_F(SystemMonitorLab, AReadOf2048SectorsPerSecondShowsAs1MiBPerSecond) {
  HARBIX_REQUIRE_LAB();
  QuietDisk disk;
  ASSERT_TRUE(disk.claimed()) << "zram0 is in use or cannot be sized";
  auto* window = open(login(env["LAB_COMPUTE1"]));
  ASSERT_TRUE(window);
  EXPECT_EQ(window->GetTitle(), env["LAB_COMPUTE1"]);

  // Every interface of the host but the loopback one; no row for loop (or optical) devices.
  auto offered = choices(window->ch_net);
  EXPECT_EQ(std::count(offered.begin(), offered.end(), "lo"), 0);
  EXPECT_EQ(std::count(offered.begin(), offered.end(), env["LAB_NIC_IF"]), 1);
  EXPECT_EQ(window->ch_net->GetSelection(), 0);
  std::vector<std::string> rows;
  for (const auto& [name, row] : window->disk_rows) rows.push_back(name);
  EXPECT_EQ(rows, (std::vector<std::string>{"vda", "zram0"})) << "loop0..loop7 are on the host, without rows";
  EXPECT_EQ(window->disk_rows.at("vda").mount->GetLabel(), wxString::FromUTF8("挂载点：/opt/ssd"));
  EXPECT_EQ(window->disk_rows.at("zram0").mount->GetLabel(), wxString::FromUTF8("挂载点："));
  EXPECT_EQ(window->g_swap->left_txt, "no swap") << "the lab's hosts have no swap";
  EXPECT_EQ(window->sp_interval->GetValue(), 2);

  // As root on the host: dd reads zram0 directly (no page cache) into a reader that takes
  // one chunk every 1/64 s on a fixed schedule, so dd reads 64 chunks per second.
  ssh::sshClient root(env["LAB_COMPUTE1"], env.port("LAB_DOCKER_PORT"), "root", env["LAB_ROOT_PWD"]);
  {
    app::GuiWaitAllowed set_up;
    root.connect();
  }
  using Clock = std::chrono::steady_clock;
  struct Seen {
    Clock::time_point at;
    std::string read, busy;
  };
  std::vector<Seen> seen;
  // The read rates of the samples whose whole span lay inside a load of `kib` KiB per chunk,
  // give or take the link's round trip.
  auto inside_load = [&](int kib, int chunks) {
    const std::string pacer =
        "import sys,time\n"
        "c=" +
        std::to_string(kib * 1024) +
        ";p=1/64;t=time.monotonic();n=0\n"
        "while sys.stdin.buffer.read(c):\n"
        " n+=1;d=t+n*p-time.monotonic()\n"
        " if d>0:time.sleep(d)\n";
    const std::string load = "dd if=/dev/zram0 bs=" + std::to_string(kib) +
                             "k iflag=direct count=" + std::to_string(chunks) + " status=none | python3 -c " +
                             app::shell_quote(pacer);
    std::atomic<bool> load_done{false};
    Clock::time_point load_start = Clock::now(), load_end;
    ssh::CommandResult load_result;
    std::jthread loader([&] {
      ssh::CommandOptions options;
      options.timeout = 60s;
      load_result = ssh::run_command(*root.ssh->get_transport(), load, options);
      load_end = Clock::now();
      load_done = true;
    });
    seen.clear();
    std::uint64_t count = window->sampler().samples();
    EXPECT_TRUE(wait_until(
        [&] {
          if (window->sampler().samples() != count) {
            count = window->sampler().samples();
            gui::settle(window);
            seen.push_back({Clock::now(), text(window->disk_rows.at("zram0").read),
                            window->disk_rows.at("zram0").busy->left_txt.utf8_string()});
          }
          return load_done.load();
        },
        60s));
    loader.join();
    EXPECT_TRUE(load_result.ok()) << load_result.err;
    std::vector<std::string> inside;
    for (std::size_t i = 1; i < seen.size(); ++i)
      if (seen[i - 1].at >= load_start + 300ms && seen[i].at <= load_end - 100ms) inside.push_back(seen[i].read);
    return inside;
  };
  auto median_of = [](const std::vector<std::string>& reads, std::string& all) {
    std::vector<double> rates;
    for (const auto& read : reads) {
      all += read + " ";
      rates.push_back(kib_per_second(read));
    }
    std::sort(rates.begin(), rates.end());
    return rates.empty() ? -1.0 : rates[rates.size() / 2];
  };

  // 16 KiB chunks: 1 MiB, 2048 sectors, per second. Exactly 2048 sectors over exactly one
  // second shows as "1.0M/s" (the engine's tables check that on fixed counters); here the spans
  // are the real ones, measured by the server's clock while the 2-core machine runs builds
  // beside the test, so each sample's share of the load varies by a few per cent around it.
  const auto inside = inside_load(16, 1536);
  ASSERT_GE(inside.size(), 4u);
  // A sample late on a loaded machine is followed by one that catches up: the median is what
  // the load gives, and one sample at least shows the load's own figure.
  std::string all;
  const double median = median_of(inside, all);
  int exact = 0;
  for (const auto& read : inside) exact += read == "1.0M/s";
  // Within 10 per cent of 1 MiB/s as far as the display's one decimal tells ("1.1M/s").
  EXPECT_GE(median, 921.6) << all;
  EXPECT_LE(median, 1126.4) << all;
  EXPECT_GE(exact, 1) << all;
  std::printf("zram0 read under 2048 sectors/s: %s\n", all.c_str());
  EXPECT_TRUE(seen.back().busy.ends_with("%")) << seen.back().busy;

  // Everything else filled from the host.
  EXPECT_TRUE(window->g_cpu->left_txt.EndsWith("%")) << window->g_cpu->left_txt;
  EXPECT_TRUE(window->g_mem->left_txt.EndsWith("%")) << window->g_mem->left_txt;
  EXPECT_TRUE(window->g_mem->GetToolTipText().Contains("/"));
  EXPECT_NE(text(window->st_uptime), "/");
  const std::string load_text = text(window->st_load);
  EXPECT_EQ(std::count(load_text.begin(), load_text.end(), ','), 2) << load_text;
  EXPECT_TRUE(text(window->st_upload).ends_with("/s")) << text(window->st_upload);
  EXPECT_NE(text(window->disk_rows.at("vda").iops), "/");

  // 12 KiB chunks: 768 KiB/s. Below 1 MiB/s a rate keeps its fraction, as the byte formatter
  // writes a real number (the sample spans are whole milliseconds, rarely whole seconds).
  const auto slower = inside_load(12, 640);
  ASSERT_GE(slower.size(), 2u);
  std::string slower_all;
  const double slower_median = median_of(slower, slower_all);
  EXPECT_GE(slower_median, 768 * 0.9) << slower_all;
  EXPECT_LE(slower_median, 768 * 1.1) << slower_all;
  int with_fraction = 0;
  for (const auto& read : slower) {
    EXPECT_TRUE(read.ends_with("K/s")) << read;
    with_fraction += read.find('.') != std::string::npos;
  }
  EXPECT_GE(with_fraction, 1) << "every rate rounded to whole KiB: " << slower_all;
  std::printf("zram0 read under 1536 sectors/s: %s\n", slower_all.c_str());

  if (const char* shots = std::getenv("HARBIX_SHOTS")) {
    window->Raise();
    gui::settle(window);
    gui::save_png(window, std::filesystem::path(shots) / "system-monitor.png");
  }

  // Once the load ended, the read rate falls back to nothing.
  ASSERT_TRUE(wait_samples(window, 2));
  gui::settle(window);
  EXPECT_EQ(text(window->disk_rows.at("zram0").read), "0K/s");
  root.close();
  window->Close();
  gui::settle();
}

TEST_F(SystemMonitorLab, TheInterfaceDetailsFollowTheChosenInterface) {
  HARBIX_REQUIRE_LAB();
  auto* window = open(login(env["LAB_COMPUTE1"]));
  ASSERT_TRUE(window);
  auto choose = [&](const std::string& name) {
    ASSERT_TRUE(window->ch_net->SetStringSelection(wxString::FromUTF8(name))) << name;
    wxCommandEvent event(wxEVT_CHOICE, window->ch_net->GetId());
    event.SetEventObject(window->ch_net);
    event.SetInt(window->ch_net->GetSelection());
    window->ch_net->ProcessWindowEvent(event);
  };
  auto details = [&] { return text(window->st_speed) + " " + text(window->st_port) + " " + text(window->st_link); };

  // On a compute node the lab's interface is FIBRE at 10000Mb/s and up; its second one is
  // Twisted Pair and down.
  choose(env["LAB_NIC_IF"]);
  EXPECT_TRUE(wait_until([&] { return details() == "10000Mb/s 光 yes"; }, 10s)) << details();
  choose(env["LAB_NIC_DOWN_IF"]);
  EXPECT_TRUE(wait_until([&] { return details() == "Unknown! 电 no"; }, 10s)) << details();
  choose(env["LAB_NIC_IF"]);
  EXPECT_TRUE(wait_until([&] { return details() == "10000Mb/s 光 yes"; }, 10s)) << details();

  // The controller's is Twisted Pair at 1000Mb/s.
  auto* controller = open(login(env["LAB_CONTROLLER"]));
  ASSERT_TRUE(controller);
  ASSERT_TRUE(controller->ch_net->SetStringSelection(wxString::FromUTF8(env["LAB_NIC_IF"])));
  wxCommandEvent event(wxEVT_CHOICE, controller->ch_net->GetId());
  controller->ch_net->ProcessWindowEvent(event);
  auto controller_details = [&] {
    return text(controller->st_speed) + " " + text(controller->st_port) + " " + text(controller->st_link);
  };
  EXPECT_TRUE(wait_until([&] { return controller_details() == "1000Mb/s 电 yes"; }, 10s)) << controller_details();
  EXPECT_EQ(details(), "10000Mb/s 光 yes") << "each window has its own state";
  controller->Close();
  window->Close();
  gui::settle();
}

TEST_F(SystemMonitorLab, ClosingWhileSamplingNeverWaitsAndTheThreadEndsOnItsOwn) {
  HARBIX_REQUIRE_LAB();
  auto conn = login(env["LAB_COMPUTE2"]);
  ASSERT_EQ(sampling_threads(), 0);
  auto* window = open(conn);
  ASSERT_TRUE(window);
  window->sp_interval->SetValue(0);
  wxSpinEvent spin(wxEVT_SPINCTRL, window->sp_interval->GetId());
  window->sp_interval->ProcessWindowEvent(spin);
  // Samples back to back.
  ASSERT_TRUE(wait_samples(window, 10));
  EXPECT_EQ(sampling_threads(), 1);

  // Readings are on their way to the window while it closes.
  wxWeakRef<wxFrame> alive(window);
  ASSERT_TRUE(window->MONITER_STAT());
  window->Close();
  // The frame itself goes at the next idle time, its running flag already cleared.
  if (alive) {
    EXPECT_FALSE(window->MONITER_STAT());
  }
  EXPECT_TRUE(wait_until([&] { return !alive && sampling_threads() == 0; }, 20s))
      << "the window is gone, and the thread, cancelled, ended by itself";
  app::GuiWaitAllowed check;
  EXPECT_TRUE(conn->linkok()) << "the session lives on";
}

TEST_F(SystemMonitorLab, AnUnreadableServerClosesTheWindowAndTellsTheErrorText) {
  HARBIX_REQUIRE_LAB();
  auto conn = std::make_shared<ssh::sshClient>(env["LAB_COMPUTE1"], 22, env["LAB_USER"], env["LAB_USER_PWD"]);
  gui::DialogWatch dialogs;
  // Never logged in: nothing to run the commands on.
  auto* window = system_moniter::create(frame, "x", conn);
  window->Show();
  EXPECT_TRUE(wait_until([&] { return !is_open(window) && !dialogs.shown.empty(); }, 10s));
  EXPECT_EQ(dialogs.take(), (std::vector<wxString>{wxString::FromUTF8("信息|Not connected")}));
}

// The host's link freezes (a cable pulled on the way): the window opens at once and says it is
// loading, a timer of the test keeps ticking all along (the GUI thread never waits), and after
// the configured timeout the window goes and the error is told. Closing a window that is still
// loading returns at once, and its late answer is dropped.
TEST_F(SystemMonitorLab, OnAFrozenLinkTheWindowShowsItIsLoadingAndEndsWithTheErrorAfterTheTimeout) {
  HARBIX_REQUIRE_LAB();
  app::globals.timeout = 3;
  app::globals.keepalive = 0;  // the deadline, not the keepalive, ends the wait
  test::FaultRelay relay(env["LAB_COMPUTE1"], 22);
  auto conn = login(relay.address(), relay.port());
  relay.freeze();
  gui::DialogWatch dialogs;
  int ticks = 0;
  wxTimer tick;
  tick.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { ++ticks; });
  tick.Start(10);

  auto* window = system_moniter::create(frame, wxString::FromUTF8(conn->host.get()), conn);
  window->Show();
  gui::settle(window);
  EXPECT_TRUE(window->loading());
  EXPECT_TRUE(window->st_loading->IsShown());
  EXPECT_EQ(window->st_loading->GetLabel(), wxString::FromUTF8("加载中…"));
  EXPECT_TRUE(window->busy->IsRunning());
  const int ticks_at_open = ticks;
  ASSERT_TRUE(wait_until([&] { return !is_open(window); }, 30s)) << "the load ends at its deadline";
  EXPECT_GT(ticks - ticks_at_open, 50) << "the timer ticked while the window waited for the host";
  ASSERT_TRUE(wait_until([&] { return !dialogs.shown.empty(); }, 5s));
  const wxString told = dialogs.take().at(0);
  EXPECT_TRUE(told.StartsWith(wxString::FromUTF8("信息|"))) << told;
  EXPECT_GT(told.size(), wxString::FromUTF8("信息|").size()) << "the error's own text";

  // A second window on the frozen link, closed while it loads.
  auto* second = system_moniter::create(frame, "second", conn);
  second->Show();
  gui::settle(second);
  ASSERT_TRUE(second->loading());
  second->Close();
  gui::settle();
  EXPECT_FALSE(is_open(second)) << "closing never waits for the load";
  std::this_thread::sleep_for(std::chrono::seconds(4));  // past the load's deadline
  gui::settle();
  EXPECT_TRUE(dialogs.take().empty()) << "a closed window's load tells nothing";
  tick.Stop();
  relay.pass();
  app::globals.keepalive = 15;
}

using MonitorButtonLab = SshPanelLab;

TEST_F(MonitorButtonLab, TheTopBarButtonOpensTheMonitorOfTheSelectedPagesSession) {
  HARBIX_REQUIRE_LAB();
  const int port = start_hosts(110, 1, 2041);
  // The default page has no session: nothing opens.
  const auto windows = [] { return wxTopLevelWindows.GetCount(); };
  const auto before = windows();
  workspace->open_monitor();
  gui::settle();
  EXPECT_EQ(windows(), before);

  connect("1", "127.0.0.110", port);
  ASSERT_TRUE(wait_until([&] { return workspace->shellpage_dic.size() == 1; }));
  workspace->open_monitor();
  system_moniter* monitor = nullptr;
  for (wxWindow* w : wxTopLevelWindows)
    if (auto* m = dynamic_cast<system_moniter*>(w)) monitor = m;
  ASSERT_TRUE(monitor);
  EXPECT_EQ(monitor->GetTitle(), "127.0.0.110");
  EXPECT_TRUE(monitor->IsShown());
  ASSERT_TRUE(wait_until([&] { return !monitor->loading(); }));
  const auto samples = monitor->sampler().samples();
  EXPECT_TRUE(wait_until([&] { return monitor->sampler().samples() > samples; }));
  monitor->Close();
  gui::settle();
}

}  // namespace
}  // namespace harbix::workspace::ui
