// "执行并汇总" in the real workspace window: the lab's hosts and its fleet, one of them stopped
// behind the fault relay, a command whose output differs per host; the result window's rows,
// groups, the whole output of a clicked row and the CSV export. And the session tree's check
// boxes as the target of both sending and collecting.
#include <algorithm>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include <wx/uiaction.h>
#include <wx/weakref.h>

#include "app/utils.h"
#include "kit/mSTC.h"
#include "support/fault_relay.h"
#include "workspace/ui/collect_frame.h"
#include "workspace/ui/command_panel.h"
#include "workspace/ui/workspace_lab.h"

namespace harbix::workspace::ui {
namespace {

namespace fs = std::filesystem;

wxString u(std::string_view text) { return wxString::FromUTF8(text.data(), text.size()); }

std::string file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class CollectFrameLab : public SshPanelLab {
 protected:
  void SetUp() override {
    SshPanelLab::SetUp();
    frame->SetSize(1280, 800);
    gui::settle(frame);
  }
  void TearDown() override {
    for (wxWindow* w : wxTopLevelWindows)
      if (dynamic_cast<collect_frame*>(w)) w->Destroy();
    gui::settle();
    SshPanelLab::TearDown();
  }
  command_panel* commands() const { return dynamic_cast<command_panel*>(workspace->command_panel); }

  // Waits until `count` rows have settled; returns how many are online.
  bool all_settled(std::size_t count, std::chrono::seconds limit = 120s) {
    return wait_until(
        [&] {
          if (rows().size() != count) return false;
          for (const auto& host : rows())
            if (!settled(host)) return false;
          return true;
        },
        limit);
  }

  // Presses "执行并汇总" and returns the window it opened, once every host has answered.
  collect_frame* press_collect() {
    std::set<wxWindow*> before(wxTopLevelWindows.begin(), wxTopLevelWindows.end());
    gui::click(commands()->bt_collect, wxPoint(10, 8));
    collect_frame* result = nullptr;
    wait_until([&] {
      for (wxWindow* w : wxTopLevelWindows)
        if (auto* f = dynamic_cast<collect_frame*>(w); f && !before.contains(w)) result = f;
      return result != nullptr;
    });
    if (result) wait_until([&] { return result->finished(); }, 60s);
    return result;
  }

  // The result window's rows: (text of column 0, its status), groups with their members indented.
  static std::vector<std::string> shown_rows(collect_frame* f) {
    std::vector<std::string> out;
    for (const auto& row : f->tree->root->children) {
      out.push_back(std::string(row->text(0).utf8_str()) + " | " + std::string(row->text(1).utf8_str()) + " | " +
                    std::string(row->text(3).utf8_str()));
      for (const auto& member : row->children)
        out.push_back("  " + std::string(member->text(0).utf8_str()) + " | " + std::string(member->text(1).utf8_str()) +
                      " | " + std::string(member->text(3).utf8_str()));
    }
    return out;
  }

  static kit::CellNode* row_of(collect_frame* f, const std::string& text) {
    for (const auto& row : f->tree->root->children) {
      if (row->text(0) == u(text)) return row.get();
      for (const auto& member : row->children)
        if (member->text(0) == u(text)) return member.get();
    }
    return nullptr;
  }

  // A real click in the middle of the row's first column, scrolled into view first.
  static void click_row(kit::mHyperTreeList* tree, kit::CellNode* row, int x = -1) {
    // The view scrolls when it next lays itself out.
    tree->EnsureVisible(tree->item_of(row));
    wxRect cell;
    for (int i = 0; i < 100; ++i) {
      gui::settle(tree);
      cell = tree->GetItemRect(tree->item_of(row), tree->GetColumn(0));
      if (!cell.IsEmpty() && cell.y >= 0 && cell.GetBottom() < tree->GetMainWindow()->GetClientSize().y) break;
      std::this_thread::sleep_for(20ms);
    }
    gui::click(tree->GetMainWindow(), wxPoint(x < 0 ? cell.x + cell.width / 2 : cell.x + x, cell.y + cell.height / 2));
    gui::settle();
  }
};

TEST_F(CollectFrameLab, LabAndFleetHostsWithOneStoppedGiveRowsGroupsTheFailureAndACsv) {
  HARBIX_REQUIRE_LAB();
  ASSERT_GE(std::atoi(env["LAB_FLEET_COUNT"].c_str()), 50) << "the lab's fleet is not running: scripts/lab fleet up 60";
  app::globals.max_thread = 20;
  // Four lab hosts with names of their own, 49 fleet hosts that all answer "lab-fleet", and the
  // fleet's 50th behind a relay of this test, which stops it once it is logged in.
  connect("4", env["LAB_CONTROLLER"], 22);
  ASSERT_TRUE(all_settled(4));
  connect("49", env["LAB_FLEET_START"], 22);
  ASSERT_TRUE(all_settled(53));
  test::FaultRelay stopped(app::ipIncrease(env["LAB_FLEET_START"], 49), 22);
  connect("1", stopped.address(), stopped.port());
  ASSERT_TRUE(all_settled(54));
  ASSERT_EQ(workspace->online_count->GetLabel(), "54");
  stopped.freeze();

  commands()->editor->SetText("hostname");
  ASSERT_EQ(commands()->target->GetValue(), u("全部会话"));
  collect_frame* result = press_collect();
  ASSERT_NE(result, nullptr) << "the press opens the result window";
  ASSERT_TRUE(result->finished());
  EXPECT_EQ(result->runs().size(), 54u);

  // Failures first, then the 49 alike, then each lab host on its own, in tree order.
  std::vector<std::string> expected{stopped.address() + " | 超时 | Timed out waiting for the server to open a channel",
                                    "49 台主机输出相同 | 0 | lab-fleet"};
  for (int i = 0; i < 49; ++i)
    expected.push_back("  " + app::ipIncrease(env["LAB_FLEET_START"], i) + " | 0 | lab-fleet");
  for (const char* name : {"CONTROLLER", "COMPUTE1", "COMPUTE2", "COMPUTE3"})
    expected.push_back(env[std::string("LAB_") + name] + " | 0 | " + env[std::string("LAB_") + name + "_NAME"]);
  EXPECT_EQ(shown_rows(result), expected);
  EXPECT_EQ(row_of(result, stopped.address())->image, kRed);
  EXPECT_EQ(row_of(result, env["LAB_CONTROLLER"])->image, kGreen);
  EXPECT_TRUE(result->summary->GetLabel().StartsWith(u("完成 54/54 台，失败 1，6 组"))) << result->summary->GetLabel();
  // The commands ran on channels of their own: nothing went into the shells.
  for (const auto& host : rows()) EXPECT_EQ(ball(host), kGreen) << host;

  // A click on a row shows its whole output; on the group row, the group's.
  result->Raise();
  gui::settle(result);
  click_row(result->tree, row_of(result, stopped.address()));
  EXPECT_TRUE(result->output->GetText().Contains("Timed out")) << result->output->GetText();
  click_row(result->tree, row_of(result, "49 台主机输出相同"));
  EXPECT_EQ(result->output->GetText(), "lab-fleet\n");
  // The picture of the window: the failure on top, the group below it, the group's output.
  if (const char* shots = std::getenv("HARBIX_SHOTS")) gui::save_png(result, fs::path(shots) / "collect-result.png");
  click_row(result->tree, row_of(result, env["LAB_COMPUTE2"]));
  EXPECT_EQ(result->output->GetText(), u(env["LAB_COMPUTE2_NAME"] + "\n"));

  // "导出CSV" into the file the save dialog names; an older, longer file there is replaced.
  const fs::path csv = fs::current_path() / "结果.csv";
  { std::ofstream(csv) << std::string(200000, 'x'); }
  result->choose_file = [&] { return csv; };
  gui::click(result->bt_export, wxPoint(10, 8));
  gui::settle();
  std::istringstream lines(file_text(csv));
  std::vector<std::string> records;
  for (std::string line; std::getline(lines, line);) records.push_back(line);
  ASSERT_EQ(records.size(), 55u);
  EXPECT_EQ(records[0],
            "\xEF\xBB\xBF"
            "主机,状态,退出码,耗时(秒),分组,输出\r");
  EXPECT_TRUE(records[1].starts_with(stopped.address() + ",超时,,")) << records[1];
  EXPECT_TRUE(records[2].starts_with(env["LAB_FLEET_START"] + ",成功,0,")) << records[2];
  EXPECT_TRUE(records[2].ends_with(",2,lab-fleet\r")) << records[2];
  EXPECT_TRUE(records[54].ends_with(",6," + env["LAB_COMPUTE3_NAME"] + "\r")) << records[54];
}

TEST_F(CollectFrameLab, CheckedRowsAreTheTargetOfSendingAndOfCollecting) {
  HARBIX_REQUIRE_LAB();
  const int port = start_hosts(140, 3, 2061);
  connect("3", "127.0.0.140", port);
  ASSERT_TRUE(wait_until([&] { return workspace->shellpage_dic.size() == 1; })) << "the batch completes";

  // Nothing checked yet: "勾选会话" says so and runs nothing.
  commands()->target->SetValue(u("勾选会话"));
  commands()->editor->SetText("echo $SSH_CONNECTION");
  std::size_t windows = wxTopLevelWindows.size();
  EXPECT_EQ(dialog_text([&] { commands()->collect(); }), u(kNoneChecked));
  EXPECT_EQ(wxTopLevelWindows.size(), windows);

  // The boxes of the first and the last row, clicked.
  for (const char* host : {"127.0.0.140", "127.0.0.142"})
    click_row(workspace->tree, workspace->treeNode_dict.at(host), 8);
  EXPECT_EQ(workspace->checked_hosts(), (std::vector<std::string>{"127.0.0.140", "127.0.0.142"}));
  if (const char* shots = std::getenv("HARBIX_SHOTS"))
    gui::save_png(workspace->tree_panel, fs::path(shots) / "session-tree-checked.png");

  // Sending: only the checked hosts' shells get the line (each appends its connection to a file
  // on the controller, where the stand-in hosts lead).
  const std::string file = "/tmp/harbix-collect-" + std::to_string(std::random_device{}());
  commands()->editor->SetText(u("echo $SSH_CONNECTION >> " + file));
  gui::click(commands()->bt_send, wxPoint(10, 8));
  auto controller =
      std::make_shared<ssh::sshClient>(env["LAB_CONTROLLER"], ssh::Port(22), env["LAB_USER"], env["LAB_USER_PWD"]);
  controller->connect(10);
  auto sent = [&] {
    std::istringstream in(controller->recv("cat " + file + " 2>/dev/null"));
    std::vector<std::string> got;
    for (std::string line; std::getline(in, line);) got.push_back(line);
    return got;
  };
  EXPECT_TRUE(wait_until([&] { return sent().size() >= 2; }, 15s));
  std::this_thread::sleep_for(500ms);  // a stray third line would be there by now
  const auto lines = sent();
  controller->recv("rm -f " + file);
  controller->close();

  // Collecting: the checked hosts' rows, and each one's connection matches a line sent above.
  commands()->editor->SetText("echo $SSH_CONNECTION");
  collect_frame* result = press_collect();
  ASSERT_NE(result, nullptr);
  std::vector<std::string> hosts, identities;
  for (const auto& run : result->runs()) {
    hosts.push_back(run.host);
    identities.push_back(run.out.substr(0, run.out.find('\n')));
  }
  std::sort(hosts.begin(), hosts.end());
  EXPECT_EQ(hosts, (std::vector<std::string>{"127.0.0.140", "127.0.0.142"}));
  // sshd tells each connection its own ports, so the two rows differ and stand alone.
  EXPECT_EQ(result->groups().size(), 2u);
  std::sort(identities.begin(), identities.end());
  auto sorted_lines = lines;
  std::sort(sorted_lines.begin(), sorted_lines.end());
  EXPECT_EQ(identities, sorted_lines) << "the same two hosts received the send";
}

TEST_F(CollectFrameLab, ClosingTheResultWindowWhileHostsStillRunDropsTheirAnswers) {
  HARBIX_REQUIRE_LAB();
  const int port = start_hosts(145, 2, 2062);
  connect("2", "127.0.0.145", port);
  ASSERT_TRUE(all_settled(2));
  commands()->editor->SetText("sleep 2; echo late");
  std::set<wxWindow*> before(wxTopLevelWindows.begin(), wxTopLevelWindows.end());
  gui::click(commands()->bt_collect, wxPoint(10, 8));
  wxWeakRef<collect_frame> result;
  ASSERT_TRUE(wait_until([&] {
    for (wxWindow* w : wxTopLevelWindows)
      if (auto* f = dynamic_cast<collect_frame*>(w); f && !before.contains(w)) result = f;
    return result.get() != nullptr;
  }));
  EXPECT_FALSE(result->finished());
  // Closed as its title bar's button closes it, while both commands still run.
  result->Close();
  ASSERT_TRUE(wait_until([&] { return !result; }, 5s)) << "the window goes at once";
  // The answers come and find no window; the workspace goes on as before.
  std::this_thread::sleep_for(2500ms);
  gui::settle();
  commands()->editor->SetText("echo again");
  collect_frame* again = press_collect();
  ASSERT_NE(again, nullptr);
  ASSERT_EQ(again->runs().size(), 2u);
  for (const auto& run : again->runs()) EXPECT_EQ(run.out, "again\n") << run.host;
}

}  // namespace
}  // namespace harbix::workspace::ui
