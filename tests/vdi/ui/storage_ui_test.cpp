// The storage windows under Xvfb against the lab, opened from the server page's "分布式存储"
// menu: the bcache monitor's rows from the nodes' block lists and bcache files, its threshold
// for checked rows (one login per node, the files written, put back afterwards), and the
// storage check window's versions, volumes, node checks and speed test.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/generic/msgdlgg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>
#include <wx/timer.h>

#include "app/globals.h"
#include "gui/harness.h"
#include "kit/mButton.h"
#include "kit/mListCtrl.h"
#include "kit/mPlateButton.h"
#include "kit/mSTC.h"
#include "ssh/lab_env.h"
#include "ssh/ssh_client.h"
#include "vdi/ui/bcache_moniter.h"
#include "vdi/ui/check_speed_dlg.h"
#include "vdi/ui/gfs_moniter.h"
#include "vdi/ui/vdi_server_panel.h"
#include "vdi/vdi_db.h"

namespace harbix::vdi::ui {
namespace {

using namespace std::chrono_literals;
using test::LabEnv;

const LabEnv& env() { return LabEnv::get(); }
wxString u8(const std::string& s) { return wxString::FromUTF8(s); }

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    gui::settle();
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// The texts a dialog shows, joined.
wxString static_text(wxWindow* window) {
  wxString out;
  for (wxWindow* c : window->GetChildren()) {
    if (auto* st = dynamic_cast<wxStaticText*>(c)) out += st->GetLabel();
    out += static_text(c);
  }
  return out;
}

// Answers the modal dialogs as they come: message boxes with OK (their texts kept), text
// entries with the next queued value, the speed test settings with the queued folder and size.
class Answers : public wxTimer {
 public:
  Answers() { Start(20); }
  void Notify() override {
    // A message box over another dialog goes first, alone.
    for (wxWindow* w : wxTopLevelWindows)
      if (auto* m = dynamic_cast<wxGenericMessageDialog*>(w); m && m->IsModal() && !m->IsBeingDeleted()) {
        messages.push_back(m->GetMessage());
        m->EndModal(wxID_OK);
        return;
      }
    for (wxWindow* w : wxTopLevelWindows) {
      auto* d = dynamic_cast<wxDialog*>(w);
      if (!d || !d->IsModal() || d->IsBeingDeleted()) continue;
      if (auto* t = dynamic_cast<wxTextEntryDialog*>(d); t && !entries.empty()) {
        prompts.push_back(t->GetTitle() + "|" + static_text(t));
        prefills.push_back(t->GetValue());
        t->SetValue(u8(entries.front()));
        entries.erase(entries.begin());
        t->EndModal(wxID_OK);
      } else if (auto* s = dynamic_cast<check_speed_dlg*>(d); s && !speed.empty() && !pressing) {
        s->tc_folder->SetValue(u8(speed.front().first));
        s->tc_size->SetValue(u8(speed.front().second));
        speed.erase(speed.begin());
        // "确定" from the event loop, not from this timer: its refusal is a message box that
        // this timer must answer.
        pressing = true;
        s->CallAfter([this, s] {
          pressing = false;
          s->on_ok();
        });
      }
    }
  }
  std::vector<wxString> messages, prompts, prefills;
  std::vector<std::string> entries;
  std::vector<std::pair<std::string, std::string>> speed;
  bool pressing = false;
};

// Node sessions as the windows make them, with every one made recorded (one per login).
struct CountedSessions {
  NodeSessions factory() {
    return [this](const std::string& address) {
      {
        std::lock_guard lock(mutex);
        made.push_back(address);
      }
      return vdi_user_sessions()(address);
    };
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return std::exchange(made, {});
  }
  std::mutex mutex;
  std::vector<std::string> made;
};

class StorageUi : public gui::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    ASSERT_TRUE(env().up()) << "the lab is not running";
    app::globals.timeout = 5;
    app::globals.max_thread = 4;
    app::globals.is_docker = false;
    app::globals.vdi_mysql_pwd = env()["LAB_MYSQL_PWD"];
    app::globals.vdi_root_pwd = env()["LAB_ROOT_PWD"];
    app::globals.vdi_user = env()["LAB_VDI_USER"];
    app::globals.vdi_user_pwd = env()["LAB_VDI_USER_PWD"];
    db = std::make_shared<vdi::vdi_db>();
    db->set_host(env()["LAB_CONTROLLER"]);
    db->connect();
    conn = std::make_shared<ssh::sshClient>(env()["LAB_CONTROLLER"], env().port("LAB_DOCKER_PORT"), "root",
                                            env()["LAB_ROOT_PWD"]);
    conn->connect();
    page = new vdi_server_panel(panel, db, conn);
    sizer->Add(page, 1, wxEXPAND);
    show();
  }
  void TearDown() override {
    for (wxWindow* w : wxTopLevelWindows)
      if (w != frame) w->Destroy();
    gui::settle();
    conn->close();
    db->disconnect();
    GuiTest::TearDown();
  }

  // The "分布式存储" menu entry as the user picks it; the window it opened.
  template <class W>
  W* open_from_menu(const char* entry) {
    wxMenu* menu = page->bt_gfs->GetMenu();
    const int id = menu->FindItem(u8(entry));
    EXPECT_NE(id, wxNOT_FOUND) << entry;
    wxCommandEvent pick(wxEVT_MENU, id);
    pick.SetEventObject(menu);
    menu->ProcessEvent(pick);
    W* found = nullptr;
    wait_until(
        [&] {
          for (wxWindow* w : wxTopLevelWindows)
            if (auto* f = dynamic_cast<W*>(w)) found = f;
          return found != nullptr;
        },
        10s);
    return found;
  }

  // A root command on a lab node over its own session, beside the windows.
  std::string on_node(const std::string& address, const std::string& command) {
    ssh::sshClient root(address, env().port("LAB_DOCKER_PORT"), "root", env()["LAB_ROOT_PWD"]);
    root.connect();
    std::string out = root.recv(command);
    root.close();
    return out;
  }
  std::string bcache_file(const std::string& address, const std::string& device, const std::string& file) {
    const std::string out = on_node(address, "cat /sys/block/" + device + "/bcache/" + file);
    return out.substr(0, out.find('\n'));
  }

  // The list row of a node's brick.
  static long row_of(kit::mListCtrl* list, const std::string& address, const std::string& brick) {
    for (long i = 0; i < list->GetItemCount(); ++i)
      if (list->GetItemText(i, 0) == u8(address) && list->GetItemText(i, 3) == u8(brick)) return i;
    return -1;
  }

  std::shared_ptr<vdi::vdi_db> db;
  std::shared_ptr<ssh::sshClient> conn;
  vdi_server_panel* page = nullptr;
};

TEST_F(StorageUi, BcacheMonitorShowsEachBricksDeviceAndItsOwnValues) {
  auto* w = open_from_menu<bcache_moniter>("bcache监控");
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(wait_until([&] { return !w->busy(); }));
  EXPECT_EQ(w->GetTitle(), u8(env()["LAB_CONTROLLER"] + " - bcache"));
  EXPECT_EQ(w->list->GetItemCount(), 6) << "two bricks on each of three nodes";
  const std::string cn1 = env()["LAB_COMPUTE1"], cn3 = env()["LAB_COMPUTE3"];
  std::vector<std::string> bricks = w->host_brick_map[cn1];
  std::sort(bricks.begin(), bricks.end());
  EXPECT_EQ(bricks, (std::vector<std::string>{"sdb", "sdc"}));
  const struct {
    std::string address, brick, device, mount;
  } rows[] = {
      {cn1, "/dev/sdb", "bcache0", "/gluster/brick1"},
      {cn1, "/dev/sdc", "bcache1", "/gluster/brick2"},
      {cn3, "/dev/sdb", "bcache0", "/gluster/brick1"},
      {cn3, "/dev/sdc", "bcache1", "存在分区信息"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.address + " " + r.brick);
    const long i = row_of(w->list, r.address, r.brick);
    ASSERT_GE(i, 0);
    EXPECT_EQ(w->list->GetItemText(i, 4), u8(r.device));
    EXPECT_EQ(w->list->GetItemText(i, 9), u8(r.mount));
    // Each value from the file of this row's own device.
    const std::string d = "/sys/block/" + r.device + "/bcache/";
    const std::string values =
        on_node(r.address, "cat " + d + "dirty_data " + d + "cache/cache_available_percent " + d +
                               "cache/stats_hour/cache_hit_ratio " + d + "writeback_percent");
    wxString shown;
    for (int c = 5; c <= 8; ++c) shown += w->list->GetItemText(i, c) + "\n";
    EXPECT_EQ(shown, u8(values));
  }
  EXPECT_NE(w->list->GetItemText(row_of(w->list, cn1, "/dev/sdb"), 5),
            w->list->GetItemText(row_of(w->list, cn1, "/dev/sdc"), 5))
      << "the lab gives bcache0 and bcache1 of compute1 different dirty data";
  if (const char* shots = std::getenv("HARBIX_SHOTS")) {
    gui::settle(w);
    gui::save_png(w, std::filesystem::path(shots) / "bcache-monitor.png");
  }
}

TEST_F(StorageUi, ThresholdForCheckedRowsRefusesTextAndWritesEachNodeThroughOneLogin) {
  CountedSessions sessions;
  auto* w = new bcache_moniter(nullptr, "bcache", db, sessions.factory());
  w->Show();
  ASSERT_TRUE(wait_until([&] { return !w->busy(); }));
  const std::string cn1 = env()["LAB_COMPUTE1"], cn2 = env()["LAB_COMPUTE2"];
  const std::pair<std::string, std::string> targets[] = {{cn1, "bcache0"}, {cn1, "bcache1"}, {cn2, "bcache0"}};
  std::map<std::pair<std::string, std::string>, std::string> before;
  for (const auto& t : targets) before[t] = bcache_file(t.first, t.second, "writeback_percent");
  const std::string unchecked = bcache_file(cn2, "bcache1", "writeback_percent");
  const std::pair<std::string, std::string> checked[] = {{cn1, "/dev/sdb"}, {cn1, "/dev/sdc"}, {cn2, "/dev/sdb"}};
  for (const auto& [address, brick] : checked) w->list->CheckItem(row_of(w->list, address, brick), true);
  sessions.taken();

  Answers answers;
  answers.entries = {"abc"};
  w->on_set_threshold();
  EXPECT_EQ(answers.prompts, (std::vector<wxString>{u8("设置|回写阈值")}));
  EXPECT_EQ(answers.messages, (std::vector<wxString>{u8("非法输入")}));
  EXPECT_FALSE(w->busy());
  EXPECT_TRUE(sessions.taken().empty()) << "nothing was sent for abc";

  // The new value must differ from every old one, so that the files show the write.
  std::string value = "10";
  for (const auto& [t, old] : before)
    if (old == value) value = "11";
  for (const auto& [t, old] : before)
    if (old == value) value = "12";
  answers.entries = {value};
  w->on_set_threshold();
  ASSERT_TRUE(wait_until([&] { return !w->busy(); }));
  const std::vector<std::string> made = sessions.taken();
  ASSERT_GE(made.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(made.begin(), made.begin() + 2), (std::vector<std::string>{cn1, cn2}))
      << "one login for compute1's two devices, one for compute2's";
  EXPECT_EQ(made.size(), 2u + 3u) << "then the reload reads the three nodes";
  for (const auto& t : targets) {
    EXPECT_EQ(bcache_file(t.first, t.second, "writeback_percent"), value) << t.first << " " << t.second;
  }
  EXPECT_EQ(w->list->GetItemText(row_of(w->list, cn1, "/dev/sdc"), 8), u8(value)) << "the reload shows it";
  EXPECT_EQ(bcache_file(cn2, "bcache1", "writeback_percent"), unchecked) << "compute2's unchecked device";
  EXPECT_TRUE(answers.messages.size() == 1) << "no message for a good value";

  for (const auto& [t, old] : before)
    on_node(t.first, "echo " + old + " >/sys/block/" + t.second + "/bcache/writeback_percent");
  for (const auto& [t, old] : before) EXPECT_EQ(bcache_file(t.first, t.second, "writeback_percent"), old) << "put back";
}

TEST_F(StorageUi, ThresholdForOneRowAsksWithItsDeviceAndShowsTheNewValue) {
  auto* w = open_from_menu<bcache_moniter>("bcache监控");
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(wait_until([&] { return !w->busy(); }));
  const std::string cn2 = env()["LAB_COMPUTE2"];
  const long row = row_of(w->list, cn2, "/dev/sdc");
  ASSERT_GE(row, 0);
  const std::string device = w->list->GetItemText(row, 4).utf8_string();
  ASSERT_EQ(device, "bcache1");
  const std::string old = bcache_file(cn2, device, "writeback_percent");
  const std::string value = old == "7" ? "8" : "7";
  w->list->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                        wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  gui::settle(w);

  Answers answers;
  answers.entries = {"abc", value};
  w->on_set_row_threshold();
  EXPECT_EQ(answers.messages, (std::vector<wxString>{u8("非法输入")}));
  EXPECT_EQ(bcache_file(cn2, device, "writeback_percent"), old) << "nothing sent for abc";
  w->on_set_row_threshold();
  const wxString prompt = u8("设置|【" + cn2 + "-bcache1】回写阈值");
  EXPECT_EQ(answers.prompts, (std::vector<wxString>{prompt, prompt}));
  EXPECT_EQ(answers.prefills, (std::vector<wxString>{u8(old), u8(old)})) << "prefilled with the current threshold";
  // The node is written on a worker; the row takes the value when it answers.
  ASSERT_TRUE(wait_until([&] { return !w->busy(); }));
  EXPECT_EQ(answers.messages.size(), 1u);
  EXPECT_EQ(w->list->GetItemText(row, 8), u8(value));
  EXPECT_EQ(bcache_file(cn2, device, "writeback_percent"), value);

  on_node(cn2, "echo " + old + " >/sys/block/" + device + "/bcache/writeback_percent");
  EXPECT_EQ(bcache_file(cn2, device, "writeback_percent"), old) << "put back";
}

TEST_F(StorageUi, StorageCheckWindowShowsVersionsVolumesAndNodes) {
  auto* w = open_from_menu<gfs_moniter>("分布式存储检测");
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(wait_until([&] { return !w->busy(); }));
  EXPECT_EQ(w->GetTitle(), u8("分布式存储检测"));
  EXPECT_EQ(w->gfs_version->GetLabel(), "7.9-1.ky10.x86_64");
  EXPECT_EQ(w->bcache_version->GetLabel(), "1.0");
  ASSERT_EQ(w->volume_list->GetItemCount(), 2);
  EXPECT_EQ(w->volume_list->GetItemText(0, 1), "gv0");
  EXPECT_EQ(w->volume_list->GetItemText(0, 2), "gv0") << "the mount point's last part";
  EXPECT_EQ(w->volume_list->GetItemText(1, 2), "gv1");
  ASSERT_EQ(w->node_list->GetItemCount(), 3);
  EXPECT_EQ(w->node_list->GetItemText(0, 0), u8(env()["LAB_COMPUTE1"]));
  EXPECT_EQ(w->node_list->GetItemText(0, 1), u8(env()["LAB_COMPUTE1_NAME"]));
  EXPECT_EQ(w->node_conns.size(), 3u);

  // "检查节点状态" on the first node fills the view for the picture.
  w->node_list->CheckItem(0, true);
  w->on_check_pools();
  EXPECT_FALSE(w->bt_check_pools->IsEnabled()) << "disabled while the check runs";
  ASSERT_TRUE(wait_until([&] { return !w->busy(); }));
  EXPECT_TRUE(w->bt_check_pools->IsEnabled());
  const std::string text = w->log->GetText().utf8_string();
  EXPECT_TRUE(text.starts_with("***** 检查 " + env()["LAB_COMPUTE1"] + " gluster状态*****\nUUID")) << text;
  EXPECT_TRUE(text.ends_with("Connected \n\n") || text.ends_with("Connected\n\n")) << text;
  if (const char* shots = std::getenv("HARBIX_SHOTS")) {
    gui::settle(w);
    gui::save_png(w, std::filesystem::path(shots) / "gfs-monitor.png");
  }
  w->on_clear();
  EXPECT_EQ(w->log->GetText(), "");
  EXPECT_TRUE(w->log->GetReadOnly());
}

TEST_F(StorageUi, AnUnreachableNodesErrorStandsUnderItsHeaderAndTheNextNodeFollows) {
  auto* w = new gfs_moniter(nullptr, "gfs", db, conn);
  w->Show();
  ASSERT_TRUE(wait_until([&] { return !w->busy(); }));
  // Nothing listens on the lab's refusing address.
  const std::string gone = env()["LAB_REFUSED"], cn1 = env()["LAB_COMPUTE1"];
  // A node row the database could have given, shown first so that another node follows it.
  w->node_list->DeleteAllItems();
  w->add_node(gone, "gone", "gfs-pool-01");
  w->node_list->addRow({u8(cn1), "deskora-cn1", "gfs-pool-01"});
  w->node_list->CheckItem(0, true);
  w->node_list->CheckItem(1, true);
  w->on_check_volumes();
  ASSERT_TRUE(wait_until([&] { return !w->busy(); }));
  const std::string text = w->log->GetText().utf8_string();
  const std::string first = "***** 检查节点 " + gone + " 卷组状态 *****\n";
  const std::string second = "***** 检查节点 " + cn1 + " 卷组状态 *****\n";
  ASSERT_TRUE(text.starts_with(first)) << text;
  const std::size_t next = text.find(second);
  ASSERT_NE(next, std::string::npos) << text;
  const std::string error = text.substr(first.size(), next - first.size());
  EXPECT_TRUE(error.ends_with("\n\n")) << error;
  EXPECT_GT(error.size(), 2u) << "the error's own text";
  EXPECT_EQ(error.find("Status of volume"), std::string::npos);
  EXPECT_TRUE(text.substr(next + second.size()).starts_with("Status of volume: gv0")) << text;
}

TEST_F(StorageUi, SpeedTestTakesOneNodeAndReportsOrRefusesOnItsStorage) {
  auto* w = new gfs_moniter(nullptr, "gfs", db, conn);
  w->Show();
  ASSERT_TRUE(wait_until([&] { return !w->busy(); }));
  Answers answers;
  w->on_speed_test();
  EXPECT_TRUE(answers.messages.empty()) << "no node checked: nothing happens";
  w->node_list->CheckItem(0, true);
  w->node_list->CheckItem(1, true);
  w->on_speed_test();
  EXPECT_EQ(answers.messages, (std::vector<wxString>{u8("只允许勾选一个节点进行测速")}));
  EXPECT_FALSE(w->busy());

  w->node_list->CheckItem(1, false);
  const std::string cn1 = w->node_list->GetItemText(0, 0).utf8_string();
  answers.speed = {{"/opt/sata", "abc"}, {"/opt/sata", "8"}};
  // The first answer is refused in the dialog; the second runs the test.
  w->on_speed_test();
  ASSERT_TRUE(wait_until([&] { return !w->busy(); }));
  EXPECT_EQ(answers.messages.back(), u8("非法输入"));
  std::string text = w->log->GetText().utf8_string();
  EXPECT_TRUE(text.starts_with("***** 节点 " + cn1 + " 存储测速 /opt/sata *****\n顺序写: 8 MB, ")) << text;
  EXPECT_NE(text.find("\n顺序读: 8 MB, "), std::string::npos) << text;
  EXPECT_NE(text.find(" MB/s\n"), std::string::npos) << text;
  EXPECT_EQ(on_node(cn1, "ls -A /opt/sata | grep -c harbix-speed"), "0\n") << "the file is removed";

  w->on_clear();
  answers.speed = {{"/opt/sata", "90000000"}};
  w->on_speed_test();
  ASSERT_TRUE(wait_until([&] { return !w->busy(); }));
  text = w->log->GetText().utf8_string();
  EXPECT_NE(text.find("可用空间不足，未测速：需要 99000000 MB"), std::string::npos) << text;
  EXPECT_EQ(text.find("顺序写"), std::string::npos) << text;
}

}  // namespace
}  // namespace harbix::vdi::ui
