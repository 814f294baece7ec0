// The scan tool's window under Xvfb, run inside the lab's scan segment (in_segment.sh): the
// entry fields, the checks and their messages, an address scan and a port scan of the
// segment through the window, the host list file, and wake-on-LAN of selected rows.
#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "app/text.h"
#include "gui/harness.h"
#include "platform/net_probe.h"
#include "ssh/lab_env.h"
#include "support/temp_dir.h"
#include "tools/scan_checks.h"
#include "tools/ui/scan_panel.h"

namespace harbix::tools::ui {
namespace {

using namespace std::chrono_literals;

wxString u8(const std::string& s) { return wxString::FromUTF8(s); }

std::map<std::string, std::string> pairs(const std::string& list) {
  std::map<std::string, std::string> out;
  for (auto item : app::split(list, ',')) {
    auto eq = item.find('=');
    if (eq != std::string_view::npos) out[std::string(item.substr(0, eq))] = std::string(item.substr(eq + 1));
  }
  return out;
}

class ScanPanel : public gui::GuiTest {
 protected:
  void SetUp() override {
    const auto& env = test::LabEnv::get();
    self_ = env["LAB_SEG_SELF"];
    bool inside = false;
    for (const auto& a : platform::adapters()) inside = inside || (!self_.empty() && a.ipv4 == self_);
    // Never scan the machine's own networks: only the segment, from inside it.
    if (!inside)
      GTEST_FAIL() << "run inside the lab's scan segment: tests/tools/in_segment.sh "
                   << "scan_ui_test";
    prefix_ = self_.substr(0, self_.rfind('.') + 1);
    GuiTest::SetUp();
    scan = new scan_panel(panel);
    scan->SetMinSize(wxSize(800, 560));
    scan->message_box = [this](scan_panel::Box box, const wxString& text, const wxString& title) {
      said.push_back({box, text, title});
      return answer;
    };
    sizer->Add(scan, 1, wxEXPAND);
    show();
    // The window's own defaults may be a real network: the lab's values go in first.
    scan->start_ip->SetValue(u8(prefix_ + "2"));
    scan->end_ip->SetValue(u8(prefix_ + "9"));
  }

  // Runs the event loop until `done` holds or `limit` passes.
  bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      gui::settle();
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  wxString cell(kit::mListCtrl* list, long row, int col) { return list->GetItemText(row, col); }
  void select_only(std::initializer_list<long> rows) {
    for (long i = 0; i < scan->ip_list->GetItemCount(); ++i) scan->ip_list->SetItemState(i, 0, wxLIST_STATE_SELECTED);
    for (long r : rows) scan->ip_list->SetItemState(r, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  }
  void click(wxWindow* w) {
    gui::click(w, wxPoint(w->GetClientSize().x / 2, w->GetClientSize().y / 2));
    gui::settle();
  }
  void scan_segment() {
    click(scan->bt_scan);
    ASSERT_TRUE(wait_for([&] { return !said.empty(); }, 30s)) << "no summary";
  }

  struct Said {
    scan_panel::Box box;
    wxString text, title;
  };
  std::vector<Said> said;
  int answer = wxOK;
  scan_panel* scan = nullptr;
  std::string self_, prefix_;
};

TEST_F(ScanPanel, OctetAndPortFieldsKeepTheirRangesAndTheEndFollowsTheStart) {
  struct Case {
    const char *typed, *kept;
  } octets[] = {{"300", "255"}, {"07", "7"}, {"0", "0"}, {"255", "255"}, {"", ""}};
  for (const auto& c : octets) {
    scan->start_ip->octets[3]->SetValue(c.typed);
    EXPECT_EQ(scan->start_ip->octets[3]->GetValue(), c.kept) << c.typed;
  }
  scan->start_ip->octets[0]->SetValue("12");
  scan->start_ip->octets[3]->SetValue("33");
  EXPECT_EQ(scan->end_ip->octets[0]->GetValue(), "12");
  EXPECT_EQ(scan->end_ip->octets[3]->GetValue(), "9");
  scan->start_ip->SetValue("1.2.3");  // not four parts: nothing changes
  EXPECT_EQ(scan->start_ip->GetValue(), "12.77.0.33");
  EXPECT_TRUE(scan->start_ip->IsValid());
  scan->start_ip->octets[2]->SetValue("");
  EXPECT_FALSE(scan->start_ip->IsValid());
  EXPECT_EQ(scan->start_ip->GetValue(), "12.77..33");

  struct Port {
    const char *typed, *kept;
    int value;
  } ports[] = {{"0", "1", 1}, {"70000", "65535", 65535}, {"65536", "65535", 65535}, {"080", "80", 80}, {"", "", 0}};
  for (const auto& p : ports) {
    scan->start_port->input->SetValue(p.typed);
    EXPECT_EQ(scan->start_port->input->GetValue(), p.kept) << p.typed;
    EXPECT_EQ(scan->start_port->GetValue(), p.value) << p.typed;
  }
  scan->net_start_ip->SetValue(u8(prefix_ + "5"));
  scan->net_end_ip->octets[3]->SetValue("20");
  scan->net_start_ip->octets[2]->SetValue("1");
  EXPECT_EQ(scan->net_end_ip->GetValue(), u8(prefix_.substr(0, prefix_.size() - 2) + "1.20"));
}

TEST_F(ScanPanel, ChecksSayWhatIsWrongBeforeAnythingStarts) {
  scan->start_ip->SetValue(u8(prefix_ + "9"));
  scan->end_ip->octets[3]->SetValue("2");
  click(scan->bt_scan);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].text, u8("起始IP不能大于结束IP"));
  EXPECT_EQ(said[0].title, u8("错误"));
  EXPECT_TRUE(scan->bt_scan->IsShown());

  // A range of 1002 addresses asks first; "No" leaves everything as it was.
  said.clear();
  answer = wxNO;
  scan->start_ip->SetValue(u8(prefix_ + "0"));
  scan->end_ip->SetValue(u8(prefix_.substr(0, prefix_.size() - 2) + "3.233"));
  scan->ip_scan();
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].text, u8("扫描范围过大，可能需要较长时间，是否继续？"));
  EXPECT_EQ(said[0].box, scan_panel::Box::question);
  EXPECT_EQ(scan->ip_list->GetItemCount(), 0);

  said.clear();
  scan->target_ip->SetValue("10.77.0.256");
  scan->port_scan();
  scan->scan_mode->SetSelection(1);
  scan->on_mode(1);
  scan->net_start_ip->SetValue(u8(prefix_ + "5"));
  scan->net_end_ip->SetValue(u8(prefix_.substr(0, prefix_.size() - 2) + "1.9"));
  scan->net_port->SetValue(22);
  scan->port_scan();
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[0].text, u8("请输入有效的IP地址"));
  EXPECT_EQ(said[1].text, u8("起始IP和结束IP必须在同一网段"));
  EXPECT_FALSE(scan->mode1_group->IsShown(std::size_t(0)));
  EXPECT_EQ(scan->port_list->GetItemCount(), 0);
}

TEST_F(ScanPanel, ScansTheSegmentThenScansTheLiveHostsPortsAndWakesIt) {
  const auto& env = test::LabEnv::get();
  scan_segment();
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].text, u8(address_summary(prefix_ + "2", prefix_ + "9", 8, 2)));
  ASSERT_EQ(scan->ip_list->GetItemCount(), 8);
  auto macs = pairs(env["LAB_SEG_MACS"]);
  auto names = pairs(env["LAB_SEG_NAMES"]);
  auto ping_hosts = env["LAB_SEG_PING_HOSTS"];
  bool names_answered =
      wait_for([&] { return !cell(scan->ip_list, 0, 3).empty() && !cell(scan->ip_list, 1, 3).empty(); }, 10s);
  for (auto host : app::split(ping_hosts, ',')) {
    long row = static_cast<long>(*ip_number(host) - *ip_number(prefix_ + "2"));
    std::string mac = macs[std::string(host)];
    for (auto& c : mac) c = c == ':' ? '-' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_NE(cell(scan->ip_list, row, 1), u8("非活动")) << host;
    EXPECT_FALSE(cell(scan->ip_list, row, 1).empty()) << host;
    EXPECT_EQ(cell(scan->ip_list, row, 2), u8(mac)) << host;
    if (names_answered && cell(scan->ip_list, row, 3) != "N/A") {
      EXPECT_EQ(cell(scan->ip_list, row, 3), u8(names[std::string(host)])) << host;
    }
  }
  long silent = static_cast<long>(*ip_number(env["LAB_SEG_SILENT_HOSTS"]) - *ip_number(prefix_ + "2"));
  EXPECT_EQ(cell(scan->ip_list, silent, 1), u8("非活动"));
  EXPECT_EQ(cell(scan->ip_list, silent, 2), "");
  EXPECT_TRUE(scan->bt_scan->IsShown());
  EXPECT_FALSE(scan->bt_stop->IsShown());
  if (const char* shots = std::getenv("HARBIX_SHOTS"))
    gui::save_png(frame, std::filesystem::path(shots) / "tool-scan.png");

  // The host list file: IP, MAC and name come back, Ping does not.
  test::TempDir dir;
  std::vector<std::array<wxString, 4>> before;
  for (long i = 0; i < 8; ++i)
    before.push_back(
        {cell(scan->ip_list, i, 0), cell(scan->ip_list, i, 1), cell(scan->ip_list, i, 2), cell(scan->ip_list, i, 3)});
  said.clear();
  scan->export_hosts(dir / "hosts.csv");
  scan->import_hosts(dir / "hosts.csv");
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].text, u8("成功导入 8 条记录"));
  EXPECT_EQ(said[0].title, u8("导入完成"));
  ASSERT_EQ(scan->ip_list->GetItemCount(), 8);
  for (long i = 0; i < 8; ++i) {
    EXPECT_EQ(cell(scan->ip_list, i, 0), before[std::size_t(i)][0]);
    EXPECT_EQ(cell(scan->ip_list, i, 1), "");
    EXPECT_EQ(cell(scan->ip_list, i, 2), before[std::size_t(i)][2]);
    EXPECT_EQ(cell(scan->ip_list, i, 3), before[std::size_t(i)][3]);
  }

  // Wake-on-LAN: rows without a MAC are skipped; alone, they give the hint.
  long port_row = static_cast<long>(*ip_number(env["LAB_SEG_PORT_HOST"]) - *ip_number(prefix_ + "2"));
  said.clear();
  select_only({silent});
  scan->on_wake_host();
  select_only({port_row, silent});
  scan->on_wake_host();
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[0].text, u8("请选择有效的主机（需要有MAC地址）"));
  EXPECT_EQ(said[1].text, u8("成功发送唤醒数据包到 1 个主机"));
  EXPECT_EQ(said[1].title, u8("唤醒结果"));

  // "扫描端口" on a row: its address with ports 1 to 1024 on the port page, then the scan.
  select_only({port_row});
  scan->on_scan_ports_of_selection();
  EXPECT_EQ(scan->notebook->GetSelection(), 1);
  EXPECT_EQ(scan->target_ip->GetValue(), u8(env["LAB_SEG_PORT_HOST"]));
  EXPECT_EQ(scan->start_port->GetValue(), 1);
  EXPECT_EQ(scan->end_port->GetValue(), 1024);
  gui::settle(frame);
  said.clear();
  click(scan->bt_port_scan);
  ASSERT_TRUE(wait_for([&] { return !said.empty(); }, 30s));
  auto open_ports = env["LAB_SEG_OPEN_PORTS"];
  std::size_t under_1025 = 0;
  for (auto p : app::split(open_ports, ',')) under_1025 += std::stoi(std::string(p)) <= 1024;
  EXPECT_EQ(said[0].title, u8("扫描结果"));
  EXPECT_EQ(said[0].text, u8(host_ports_summary(env["LAB_SEG_PORT_HOST"], "1", "1024", under_1025)));
  EXPECT_EQ(static_cast<std::size_t>(scan->port_list->GetItemCount()), under_1025);
  EXPECT_TRUE(scan->bt_port_scan->IsShown());
  EXPECT_FALSE(scan->gauge->IsShown());
  if (const char* shots = std::getenv("HARBIX_SHOTS"))
    gui::save_png(frame, std::filesystem::path(shots) / "tool-scan-ports.png");
}

}  // namespace
}  // namespace harbix::tools::ui
