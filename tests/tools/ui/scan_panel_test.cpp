// The scan tool's window under Xvfb, run inside the lab's scan segment (in_segment.sh), driven
// as a person drives it: typed addresses and ports, clicked buttons, tabs and column headers,
// the rows' context menu. The entry fields, the checks and their messages, address scans of
// the segment sorted while and after they run, a stopped scan, the host list file, wake-on-LAN
// of selected rows and a port scan.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "app/text.h"
#include "gui/harness.h"
#include "gui/typing.h"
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

// The context menu of a host row, counted in enabled items from the top.
constexpr int kWakeItem = 6, kDeleteItem = 7, kScanPortsItem = 5;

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
    scan->choose_file = [this](scan_panel::FileAsk) { return file_; };
    sizer->Add(scan, 1, wxEXPAND);
    show();
    // The window's own defaults may be a real network: the lab's values go in first.
    type_range(2, 9);
  }

  // Types the segment's addresses .first to .last into "起始IP" and "结束IP".
  void type_range(int first, int last) {
    type_address(scan->start_ip, prefix_ + std::to_string(first));
    type_address(scan->end_ip, prefix_ + std::to_string(last));
  }
  static void type_address(IPAddressCtrl* ctrl, const std::string& address) {
    auto parts = app::split(address, '.');
    for (std::size_t i = 0; i < 4 && i < parts.size(); ++i) gui::type_into(ctrl->octets[i], u8(std::string(parts[i])));
  }
  void show_page(int page) {
    // The tab strip: the first point from the left of the notebook's top that is that tab.
    for (int x = 2; x < scan->notebook->GetClientSize().x; x += 4) {
      long flags = 0;
      if (scan->notebook->HitTest(wxPoint(x, 10), &flags) == page) {
        gui::click(scan->notebook, wxPoint(x + 8, 10));
        break;
      }
    }
    gui::settle(frame);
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
  long row_of(const std::string& ip) {
    for (long i = 0; i < scan->ip_list->GetItemCount(); ++i)
      if (cell(scan->ip_list, i, 0) == u8(ip)) return i;
    return -1;
  }
  // Clicks the rows of these addresses, the first plainly, the others with Ctrl held.
  void select_only(const std::vector<std::string>& ips) {
    bool first = true;
    for (const auto& ip : ips) {
      const long row = row_of(ip);
      ASSERT_GE(row, 0) << ip;
      scan->ip_list->EnsureVisible(row);
      gui::settle(frame);
      wxRect rect;
      scan->ip_list->GetItemRect(row, rect);
      if (!first) wxUIActionSimulator().KeyDown(WXK_CONTROL);
      gui::click(scan->ip_list, wxPoint(rect.x + 30, rect.y + rect.height / 2));
      if (!first) wxUIActionSimulator().KeyUp(WXK_CONTROL);
      first = false;
    }
    gui::settle(frame);
  }
  // The context menu on the first selected row, and its item.
  void menu_on_selection(int item) {
    const long row = scan->ip_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    ASSERT_GE(row, 0);
    // As a person would: scrolled to it first, when selecting a later row took it out of view.
    scan->ip_list->EnsureVisible(row);
    gui::settle(frame);
    gui::right_click_row(scan->ip_list, row, item);
  }
  void scan_segment() {
    gui::click_middle(scan->bt_scan);
    ASSERT_TRUE(wait_for([&] { return !said.empty(); }, 60s)) << "no summary";
  }

  // What each row must show, by address: Ping (live: a time; else "非活动"), MAC and name.
  struct Expected {
    bool alive;
    std::string mac, name;
  };
  std::map<std::string, Expected> expected_rows(int first, int last) {
    const auto& env = test::LabEnv::get();
    auto macs = pairs(env["LAB_SEG_MACS"]);
    auto names = pairs(env["LAB_SEG_NAMES"]);
    std::set<std::string> alive;
    // Hosts that answer ping, and those found by a port when they drop ICMP.
    for (const auto* list : {"LAB_SEG_PING_HOSTS", "LAB_SEG_TCP_HOSTS"}) {
      const std::string hosts = env[list];
      for (auto h : app::split(hosts, ',')) alive.insert(std::string(h));
    }
    std::map<std::string, Expected> out;
    for (int n = first; n <= last; ++n) {
      const std::string ip = prefix_ + std::to_string(n);
      Expected e{alive.contains(ip), "", ""};
      if (e.alive) {
        e.mac = macs[ip];
        for (auto& c : e.mac) c = c == ':' ? '-' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        e.name = names[ip];
      }
      out[ip] = e;
    }
    return out;
  }
  // Every row shows its own address's results; `with_ping` false after an import.
  void expect_own_cells(const std::map<std::string, Expected>& expected, bool with_ping, const std::string& when) {
    SCOPED_TRACE(when);
    for (long i = 0; i < scan->ip_list->GetItemCount(); ++i) {
      const std::string ip = cell(scan->ip_list, i, 0).utf8_string();
      auto it = expected.find(ip);
      ASSERT_NE(it, expected.end()) << "a row nobody scanned: " << ip;
      const Expected& e = it->second;
      const wxString ping = cell(scan->ip_list, i, 1);
      if (!with_ping)
        EXPECT_EQ(ping, "") << ip;
      else if (e.alive)
        EXPECT_TRUE(!ping.empty() && ping != u8("非活动")) << ip << " " << ping;
      else
        EXPECT_EQ(ping, u8("非活动")) << ip;
      EXPECT_EQ(cell(scan->ip_list, i, 2), u8(e.mac)) << ip;
      const wxString name = cell(scan->ip_list, i, 3);
      if (e.alive)
        EXPECT_TRUE(name == u8(e.name) || name == "N/A") << ip << " " << name;
      else
        EXPECT_EQ(name, "") << ip;
    }
  }
  // The rows sorted by each column in turn, both ways, each keeping its cells.
  void sort_by_every_column(const std::map<std::string, Expected>& expected, bool with_ping, const std::string& when) {
    for (int col = 0; col < 4; ++col)
      for (int twice = 0; twice < 2; ++twice) {
        gui::click_header(scan->ip_list, col);
        expect_own_cells(expected, with_ping, when + ", by column " + std::to_string(col));
      }
  }

  struct Said {
    scan_panel::Box box;
    wxString text, title;
  };
  std::vector<Said> said;
  int answer = wxOK;
  std::filesystem::path file_;
  scan_panel* scan = nullptr;
  std::string self_, prefix_;
};

TEST_F(ScanPanel, OctetAndPortFieldsKeepTheirRangesAndTheEndFollowsTheStart) {
  struct Case {
    const char *typed, *kept;
  } octets[] = {{"300", "255"}, {"07", "7"}, {"0", "0"}, {"255", "255"}, {"", ""}};
  for (const auto& c : octets) {
    gui::type_into(scan->start_ip->octets[3], c.typed);
    EXPECT_EQ(scan->start_ip->octets[3]->GetValue(), c.kept) << c.typed;
  }
  gui::type_into(scan->start_ip->octets[0], "12");
  gui::type_into(scan->start_ip->octets[3], "33");
  EXPECT_EQ(scan->end_ip->octets[0]->GetValue(), "12");
  EXPECT_EQ(scan->end_ip->octets[3]->GetValue(), "9");
  gui::type_into(scan->start_ip->octets[1], "ab7");  // letters never get in
  EXPECT_EQ(scan->start_ip->octets[1]->GetValue(), "7");
  scan->start_ip->SetValue("1.2.3");  // not four parts: nothing changes
  EXPECT_EQ(scan->start_ip->GetValue(), "12.7.0.33");
  EXPECT_TRUE(scan->start_ip->IsValid());
  gui::type_into(scan->start_ip->octets[2], "");
  EXPECT_FALSE(scan->start_ip->IsValid());
  EXPECT_EQ(scan->start_ip->GetValue(), "12.7..33");

  struct Port {
    const char *typed, *kept;
    int value;
  } ports[] = {{"0", "1", 1},          {"70000", "65535", 65535},  {"65536", "65535", 65535},
               {"8080", "8080", 8080}, {"123456", "12345", 12345}, {"", "", 0}};
  show_page(1);
  for (const auto& p : ports) {
    gui::type_into(scan->start_port->input, p.typed);
    EXPECT_EQ(scan->start_port->input->GetValue(), p.kept) << p.typed;
    EXPECT_EQ(scan->start_port->GetValue(), p.value) << p.typed;
  }
}

// A typed CIDR block replaces the start-end pair; a host that drops ICMP shows the port that
// answered; "只显示活动主机" hides the silent rows and brings them back.
TEST_F(ScanPanel, ScansATypedBlockAndShowsOnlyTheLiveHostsOnRequest) {
  const auto& env = test::LabEnv::get();
  const std::string block = prefix_ + "0/29";  // .1 to .6
  gui::type_into(scan->target_list, u8(block));
  scan_segment();
  ASSERT_EQ(said.size(), 1u);
  auto expected = expected_rows(2, 6);
  expected[self_] = {true, "", ""};  // the scanning namespace itself
  const auto alive = std::count_if(expected.begin(), expected.end(), [](const auto& e) { return e.second.alive; });
  EXPECT_EQ(said[0].text, u8(targets_summary(block, 6, std::size_t(alive))));
  ASSERT_EQ(scan->ip_list->GetItemCount(), 6);
  const std::string tcp_hosts = env["LAB_SEG_TCP_HOSTS"];
  for (auto h : app::split(tcp_hosts, ',')) EXPECT_EQ(cell(scan->ip_list, row_of(std::string(h)), 1), "TCP 22") << h;

  gui::click_middle(scan->only_alive);
  ASSERT_TRUE(scan->only_alive->GetValue());
  EXPECT_EQ(scan->ip_list->GetItemCount(), alive);
  for (long i = 0; i < scan->ip_list->GetItemCount(); ++i) EXPECT_NE(cell(scan->ip_list, i, 1), u8("非活动"));
  gui::click_middle(scan->only_alive);
  EXPECT_EQ(scan->ip_list->GetItemCount(), 6);

  // A list that names a bad entry says which, and starts nothing.
  said.clear();
  gui::type_into(scan->target_list, u8(prefix_ + "2, " + prefix_ + "x"));
  gui::click_middle(scan->bt_scan);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].text, u8("无效的地址: " + prefix_ + "x"));
  EXPECT_EQ(scan->ip_list->GetItemCount(), 6);
}

TEST_F(ScanPanel, ChecksSayWhatIsWrongBeforeAnythingStarts) {
  type_range(9, 2);
  gui::click_middle(scan->bt_scan);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].text, u8("起始IP不能大于结束IP"));
  EXPECT_EQ(said[0].title, u8("错误"));
  EXPECT_TRUE(scan->bt_scan->IsShown());

  // A range of 1002 addresses asks first; "No" leaves everything as it was.
  said.clear();
  answer = wxNO;
  type_address(scan->start_ip, prefix_ + "0");
  type_address(scan->end_ip, prefix_.substr(0, prefix_.size() - 2) + "3.233");
  gui::click_middle(scan->bt_scan);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].text, u8("扫描范围过大，可能需要较长时间，是否继续？"));
  EXPECT_EQ(said[0].box, scan_panel::Box::question);
  EXPECT_EQ(scan->ip_list->GetItemCount(), 0);
  EXPECT_TRUE(scan->bt_scan->IsShown());

  said.clear();
  show_page(1);
  ASSERT_EQ(scan->notebook->GetSelection(), 1);
  gui::type_into(scan->target_ip, "10.77.0.256");
  gui::click_middle(scan->bt_port_scan);
  // The second mode: a click on its button, found from the left as a person's eye finds it
  // (GTK draws the box's buttons inside it, not as windows of their own).
  const wxSize box = scan->scan_mode->GetClientSize();
  for (int x = box.x / 2; x < box.x && scan->scan_mode->GetSelection() != 1; x += 12)
    gui::click(scan->scan_mode, wxPoint(x, box.y - 14));
  ASSERT_EQ(scan->scan_mode->GetSelection(), 1);
  EXPECT_FALSE(scan->mode1_group->IsShown(std::size_t(0)));
  type_address(scan->net_start_ip, prefix_ + "5");
  type_address(scan->net_end_ip, prefix_.substr(0, prefix_.size() - 2) + "1.9");
  gui::type_into(scan->net_port->input, "22");
  gui::click_middle(scan->bt_port_scan);
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[0].text, u8("请输入有效的IP地址"));
  EXPECT_EQ(said[1].text, u8("起始IP和结束IP必须在同一网段"));
  EXPECT_EQ(scan->port_list->GetItemCount(), 0);
}

TEST_F(ScanPanel, ScansTheSegmentThenScansTheLiveHostsPortsAndWakesIt) {
  const auto& env = test::LabEnv::get();
  scan_segment();
  ASSERT_EQ(said.size(), 1u);
  const auto expected = expected_rows(2, 9);
  const auto alive = std::count_if(expected.begin(), expected.end(), [](const auto& e) { return e.second.alive; });
  EXPECT_EQ(said[0].text, u8(address_summary(prefix_ + "2", prefix_ + "9", 8, std::size_t(alive))));
  ASSERT_EQ(scan->ip_list->GetItemCount(), 8);
  wait_for([&] { return !cell(scan->ip_list, 0, 3).empty() && !cell(scan->ip_list, 1, 3).empty(); }, 10s);
  expect_own_cells(expected, true, "after the scan");
  for (long i = 0; i < 8; ++i) EXPECT_EQ(cell(scan->ip_list, i, 0), u8(prefix_ + std::to_string(2 + i)));
  EXPECT_TRUE(scan->bt_scan->IsShown());
  EXPECT_FALSE(scan->bt_stop->IsShown());
  if (const char* shots = std::getenv("HARBIX_SHOTS"))
    gui::save_png(frame, std::filesystem::path(shots) / "tool-scan.png");

  // The host list file through its buttons: IP, MAC and name come back, Ping does not.
  test::TempDir dir;
  file_ = dir / "hosts.csv";
  std::vector<std::array<wxString, 4>> before;
  for (long i = 0; i < 8; ++i)
    before.push_back(
        {cell(scan->ip_list, i, 0), cell(scan->ip_list, i, 1), cell(scan->ip_list, i, 2), cell(scan->ip_list, i, 3)});
  said.clear();
  gui::click_middle(scan->bt_export);
  gui::click_middle(scan->bt_import);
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

  // Wake-on-LAN from the rows' menu: rows without a MAC are skipped; alone, they give the hint.
  const std::string port_host = env["LAB_SEG_PORT_HOST"], silent = env["LAB_SEG_SILENT_HOSTS"];
  said.clear();
  select_only({silent});
  menu_on_selection(kWakeItem);
  select_only({port_host, silent});
  menu_on_selection(kWakeItem);
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[0].text, u8("请选择有效的主机（需要有MAC地址）"));
  EXPECT_EQ(said[1].text, u8("成功发送唤醒数据包到 1 个主机"));
  EXPECT_EQ(said[1].title, u8("唤醒结果"));

  // "扫描端口" on a row: its address with ports 1 to 1024 on the port page, then the scan.
  select_only({port_host});
  menu_on_selection(kScanPortsItem);
  EXPECT_EQ(scan->notebook->GetSelection(), 1);
  EXPECT_EQ(scan->target_ip->GetValue(), u8(port_host));
  EXPECT_EQ(scan->start_port->GetValue(), 1);
  EXPECT_EQ(scan->end_port->GetValue(), 1024);
  gui::settle(frame);
  said.clear();
  gui::click_middle(scan->bt_port_scan);
  ASSERT_TRUE(wait_for([&] { return !said.empty(); }, 30s));
  auto open_ports = env["LAB_SEG_OPEN_PORTS"];
  std::size_t under_1025 = 0;
  for (auto p : app::split(open_ports, ',')) under_1025 += std::stoi(std::string(p)) <= 1024;
  EXPECT_EQ(said[0].title, u8("扫描结果"));
  EXPECT_EQ(said[0].text, u8(host_ports_summary(port_host, "1", "1024", under_1025)));
  EXPECT_EQ(static_cast<std::size_t>(scan->port_list->GetItemCount()), under_1025);
  EXPECT_TRUE(scan->bt_port_scan->IsShown());
  EXPECT_FALSE(scan->gauge->IsShown());
  if (const char* shots = std::getenv("HARBIX_SHOTS"))
    gui::save_png(frame, std::filesystem::path(shots) / "tool-scan-ports.png");
}

// Header clicks while the results come in and after: each result stays in its own address's
// row, deleted rows stay deleted, imported rows stay, and wake-on-LAN still finds the MAC.
TEST_F(ScanPanel, SortingDuringAndAfterAScanKeepsEveryRowsOwnCells) {
  const auto& env = test::LabEnv::get();
  const int last = 254;
  type_range(2, last);
  gui::click_middle(scan->bt_scan);
  int clicks = 0;
  // Column after column while the probes still answer (the unused addresses take a second).
  while (said.empty() && clicks < 40) {
    gui::click_header(scan->ip_list, clicks % 4);
    ++clicks;
    std::this_thread::sleep_for(100ms);
    gui::settle();
  }
  ASSERT_TRUE(wait_for([&] { return !said.empty(); }, 60s)) << "no summary";
  EXPECT_GE(clicks, 4) << "sorted during the scan";
  const auto expected = expected_rows(2, last);
  // The host names of the live hosts come last.
  const std::string ping_hosts = env["LAB_SEG_PING_HOSTS"];
  wait_for(
      [&] {
        for (auto h : app::split(ping_hosts, ','))
          if (cell(scan->ip_list, row_of(std::string(h)), 3).empty()) return false;
        return true;
      },
      10s);
  ASSERT_EQ(scan->ip_list->GetItemCount(), last - 1);
  expect_own_cells(expected, true, "sorted during the scan");
  sort_by_every_column(expected, true, "after the scan");

  // Two rows deleted through the menu never come back.
  const std::string gone1 = prefix_ + "7", gone2 = prefix_ + "200";
  select_only({gone1, gone2});
  menu_on_selection(kDeleteItem);
  EXPECT_EQ(row_of(gone1), -1);
  EXPECT_EQ(row_of(gone2), -1);
  sort_by_every_column(expected, true, "after deleting");
  EXPECT_EQ(scan->ip_list->GetItemCount(), last - 3);
  EXPECT_EQ(row_of(gone1), -1);
  EXPECT_EQ(row_of(gone2), -1);

  // Wake-on-LAN of the sorted list finds the live host's MAC in its row.
  const std::string port_host = env["LAB_SEG_PORT_HOST"];
  said.clear();
  select_only({port_host});
  menu_on_selection(kWakeItem);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].text, u8("成功发送唤醒数据包到 1 个主机"));

  // Exported and imported again: the imported rows sort like the scanned ones did.
  test::TempDir dir;
  file_ = dir / "hosts.csv";
  gui::click_middle(scan->bt_export);
  said.clear();
  gui::click_middle(scan->bt_import);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].text, wxString::Format(u8("成功导入 %d 条记录"), last - 3));
  sort_by_every_column(expected, false, "after the import");
  EXPECT_EQ(scan->ip_list->GetItemCount(), last - 3) << "no row of the scan came back";
  EXPECT_EQ(row_of(gone1), -1);
  said.clear();
  select_only({port_host});
  menu_on_selection(kWakeItem);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].text, u8("成功发送唤醒数据包到 1 个主机"));
}

// "停止" soon after the start: a row for each probe that was started, each filled by its
// probe, none for the addresses never probed, and no summary.
TEST_F(ScanPanel, AStoppedScanKeepsARowPerProbeItStarted) {
  const int last = 254;
  type_range(2, last);
  gui::click_middle(scan->bt_scan);
  ASSERT_TRUE(wait_for(
      [&] {
        for (long i = 0; i < scan->ip_list->GetItemCount(); ++i)
          if (!cell(scan->ip_list, i, 1).empty()) return true;
        return false;
      },
      20s));
  ASSERT_TRUE(scan->bt_stop->IsShown());
  gui::click_middle(scan->bt_stop);
  EXPECT_TRUE(scan->bt_scan->IsShown());
  // Every probe that started answers within its second.
  const auto all_filled = [&] {
    for (long i = 0; i < scan->ip_list->GetItemCount(); ++i)
      if (cell(scan->ip_list, i, 1).empty()) return false;
    return true;
  };
  ASSERT_TRUE(wait_for(all_filled, 20s)) << "blank rows stay";
  std::this_thread::sleep_for(1500ms);
  gui::settle();
  const long rows = scan->ip_list->GetItemCount();
  EXPECT_GT(rows, 0);
  EXPECT_LT(rows, last - 1) << "the stop came before the last probe started";
  for (long i = 0; i < rows; ++i) EXPECT_EQ(cell(scan->ip_list, i, 0), u8(prefix_ + std::to_string(2 + i)));
  EXPECT_TRUE(all_filled());
  EXPECT_TRUE(said.empty()) << "a stopped scan shows no summary";
}

}  // namespace
}  // namespace harbix::tools::ui
