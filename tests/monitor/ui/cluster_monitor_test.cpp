// The cluster monitor's real window under Xvfb over the lab's nodes: rows in session order
// with the nodes' names, a node without data disks "错误", an address where nothing listens
// "未连接" with zero gauges while the others go on, disk shares only from a node's second
// sample, the interval applied with the real pointer, and a close while nodes are still
// connecting that ends within its second without a dialog.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include "app/globals.h"
#include "gui/harness.h"
#include "kit/mGauge.h"
#include "kit/mHyperTreeList.h"
#include "kit/mPlateButton.h"
#include "monitor/ui/ClusterMonitorDlg.h"
#include "ssh/lab_env.h"
#include "ssh/ssh_client.h"
#include "vdi/ui/vdi_server_panel.h"
#include "vdi/vdi_db.h"

extern char** environ;

namespace harbix::monitor::ui {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

wxString u(const char* text) { return wxString::FromUTF8(text); }
const test::LabEnv& env() { return test::LabEnv::get(); }

// An address of the loopback range beyond any fleet the lab runs: nothing listens there.
constexpr const char* kStopped = "127.0.3.250";

std::shared_ptr<ssh::sshClient> node(const std::string& host) {
  return std::make_shared<ssh::sshClient>(host, 22, env()["LAB_VDI_USER"], env()["LAB_VDI_USER_PWD"]);
}

std::shared_ptr<vdi::vdi_db> lab_db() {
  vdi::vdi_db::Account account;
  account.password = [] { return env()["LAB_MYSQL_PWD"]; };
  auto db = std::make_shared<vdi::vdi_db>(account);
  db->set_host(env()["LAB_MYSQL_HOST"]);
  db->connect();
  return db;
}

// Reads this test's own program over and over past the page cache while it lives: the lab's
// nodes stand their data disks on the machine's disk, whose busy share between two samples is
// then above zero.
class DiskLoad {
 public:
  DiskLoad() {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const char* argv[] = {"sh", "-c", "while :; do dd if=\"$0\" of=/dev/null bs=64k iflag=direct status=none; done",
                          self.c_str(), nullptr};
    posix_spawnattr_t attr;
    ::posix_spawnattr_init(&attr);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);  // its own group, ended as one
    if (::posix_spawnp(&pid_, "sh", nullptr, &attr, const_cast<char* const*>(argv), environ) != 0) pid_ = -1;
    ::posix_spawnattr_destroy(&attr);
  }
  ~DiskLoad() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

class ClusterMonitorLab : public gui::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    if (!env().up()) GTEST_FAIL() << "the lab is not running: scripts/lab up";
  }
  void TearDown() override {
    if (dialog) dialog->Destroy();
    gui::settle();
    GuiTest::TearDown();
  }
  void open(std::vector<ClusterMonitorDlg::Session> sessions, std::shared_ptr<vdi::vdi_db> db = nullptr) {
    dialog = new ClusterMonitorDlg(frame, std::move(db), std::move(sessions));
    dialog->message_box = [this](const wxString& text, const wxString& title, long style) {
      messages.push_back({text, title, style});
    };
    dialog->Show();
    gui::settle(dialog);
  }
  // Runs the event loop until `done` holds or `limit` passed.
  static bool until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() > end) return false;
      gui::settle();
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  wxString name_cell(std::size_t row) const { return dialog->tree->GetItemText(dialog->rows[row], 1); }
  static bool zero(const kit::mGauge* g) { return g->GetValue() == 0 && g->left_txt == "0.0%"; }

  struct Message {
    wxString text, title;
    long style;
  };
  std::vector<Message> messages;
  wxWeakRef<ClusterMonitorDlg> dialog;
};

TEST_F(ClusterMonitorLab, RowsStatusesAndDiskSharesFromTheSecondSample) {
  DiskLoad load;
  open({node(env()["LAB_CONTROLLER"]), node(env()["LAB_COMPUTE1"]), node(env()["LAB_COMPUTE2"]),
        node(env()["LAB_COMPUTE3"]), node(kStopped)},
       lab_db());
  EXPECT_EQ(dialog->GetTitle(), u("集群监控"));
  ASSERT_EQ(dialog->rows.size(), 5u);
  const char* hosts[] = {"LAB_CONTROLLER", "LAB_COMPUTE1", "LAB_COMPUTE2", "LAB_COMPUTE3"};
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(dialog->tree->GetItemText(dialog->rows[i], 0), wxString::FromUTF8(env()[hosts[i]])) << i;
  EXPECT_EQ(dialog->tree->GetItemText(dialog->rows[4], 0), kStopped);

  // Each sampled node's first sample: memory shows, the disks stay at their start value.
  bool first_seen[3] = {false, false, false};
  ASSERT_TRUE(until(
      [&] {
        for (std::size_t i = 0; i < 3; ++i)
          if (!first_seen[i] && !zero(dialog->mem_gauges[i])) {
            first_seen[i] = true;
            EXPECT_TRUE(zero(dialog->ssd_gauges[i])) << i;
            EXPECT_TRUE(zero(dialog->sata_gauges[i])) << i;
          }
        return first_seen[0] && first_seen[1] && first_seen[2];
      },
      30s));
  // From the second sample on, the disks read under load show a share.
  ASSERT_TRUE(until(
      [&] {
        for (std::size_t i = 0; i < 3; ++i)
          if (dialog->ssd_gauges[i]->GetValue() <= 0 || dialog->sata_gauges[i]->GetValue() <= 0) return false;
        return true;
      },
      20s));
  for (std::size_t i = 0; i < 3; ++i) {
    const double v = dialog->ssd_gauges[i]->GetValue();
    EXPECT_LE(v, 100.0);
    EXPECT_EQ(dialog->ssd_gauges[i]->left_txt, wxString::Format("%.1f%%", v)) << i;
  }
  const char* names[] = {"LAB_CONTROLLER_NAME", "LAB_COMPUTE1_NAME", "LAB_COMPUTE2_NAME"};
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(name_cell(i), wxString::FromUTF8(env()[names[i]])) << i;
  EXPECT_EQ(name_cell(3), u("错误"));
  EXPECT_EQ(name_cell(4), u("未连接"));
  for (std::size_t row : {3u, 4u})
    for (auto* gauges : {&dialog->cpu_gauges, &dialog->mem_gauges, &dialog->ssd_gauges, &dialog->sata_gauges})
      EXPECT_TRUE(zero((*gauges)[row])) << row;
  EXPECT_TRUE(messages.empty());
  if (const char* shots = std::getenv("HARBIX_SHOTS")) {
    std::filesystem::create_directories(shots);
    gui::settle(dialog);
    gui::save_png(dialog, std::filesystem::path(shots) / "cluster-monitor.png");
  }
}

TEST_F(ClusterMonitorLab, ApplyTakesWholeSecondsFromOneAndRefusesTheRest) {
  open({node(env()["LAB_CONTROLLER"])});
  EXPECT_EQ(dialog->interval_input->GetValue(), "2");
  struct Case {
    const char* typed;
    const char* message;
    const char* title;
    long icon;
    int interval;
  };
  const Case cases[] = {
      {"abc", "请输入有效的数字", "错误", wxICON_ERROR, 2}, {"5", "设置已应用", "信息", wxICON_INFORMATION, 5},
      {"0", "请输入有效的数字", "错误", wxICON_ERROR, 5},  // zero would poll back to back
      {"-3", "请输入有效的数字", "错误", wxICON_ERROR, 5},  {"2.5", "请输入有效的数字", "错误", wxICON_ERROR, 5},
  };
  for (const auto& c : cases) {
    messages.clear();
    dialog->interval_input->SetValue(c.typed);
    auto* b = dialog->apply_button;
    gui::click(b, wxPoint(b->GetSize().x / 2, b->GetSize().y / 2));
    ASSERT_TRUE(until([&] { return !messages.empty(); }, 5s)) << c.typed;
    ASSERT_EQ(messages.size(), 1u) << c.typed;
    EXPECT_EQ(messages[0].text, u(c.message)) << c.typed;
    EXPECT_EQ(messages[0].title, u(c.title)) << c.typed;
    EXPECT_TRUE(messages[0].style & c.icon) << c.typed;
    EXPECT_EQ(dialog->refresh_interval, c.interval) << c.typed;
  }
}

TEST_F(ClusterMonitorLab, CloseWhileConnectingEndsWithinASecondWithoutADialog) {
  // Port 22 of the silent address takes the connection and never speaks: those nodes are
  // still logging in when the window closes.
  open({node(env()["LAB_SILENT"]), node(env()["LAB_SILENT"]), node(env()["LAB_CONTROLLER"])});
  until([] { return false; }, 300ms);
  const auto start = Clock::now();
  dialog->Close();
  const auto took = Clock::now() - start;
  gui::settle();
  EXPECT_LT(took, 1000ms);
  EXPECT_FALSE(dialog);  // destroyed
  // Nothing pops up afterwards either.
  until([] { return false; }, 500ms);
  for (wxWindow* w : wxTopLevelWindows) EXPECT_EQ(dynamic_cast<wxDialog*>(w), nullptr) << w->GetLabel();
  EXPECT_TRUE(messages.empty());
}

TEST_F(ClusterMonitorLab, ServerPageButtonOpensItOverThePageSessionsInTheirOrder) {
  app::globals.vdi_user = env()["LAB_VDI_USER"];
  app::globals.vdi_user_pwd = env()["LAB_VDI_USER_PWD"];
  app::globals.is_docker = false;
  auto* page = new vdi::ui::vdi_server_panel(panel, lab_db(), nullptr);
  sizer->Add(page, 1, wxEXPAND);
  show();
  page->refresh();
  ASSERT_TRUE(until([&] { return !page->refreshing(); }, 20s));
  const auto sessions = page->get_all_servers_conn();
  ASSERT_GE(sessions.size(), 4u);  // the controller and three compute nodes
  auto* b = page->bt_cluster;
  gui::click(b, wxPoint(b->GetSize().x / 2, b->GetSize().y / 2));
  ASSERT_TRUE(until(
      [&] {
        for (wxWindow* w : wxTopLevelWindows)
          if (auto* m = dynamic_cast<ClusterMonitorDlg*>(w)) dialog = m;
        return dialog.get() != nullptr;
      },
      5s));
  EXPECT_TRUE(dialog->IsShown());
  ASSERT_EQ(dialog->rows.size(), sessions.size());
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    EXPECT_EQ(dialog->conn_list[i], sessions[i]) << i;
    EXPECT_EQ(dialog->tree->GetItemText(dialog->rows[i], 0), wxString::FromUTF8(sessions[i]->host.get())) << i;
    EXPECT_FALSE(sessions[i]->linkok()) << i;  // the window logs in on its own
  }
  EXPECT_EQ(sessions.front()->host.get(), env()["LAB_CONTROLLER"]);
}

}  // namespace
}  // namespace harbix::monitor::ui
