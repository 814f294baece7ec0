// The workspace through its real window against the lab's OpenSSH servers. Batches go to
// stand-in hosts (workspace_lab.h), so that a test can switch one host off and on.
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <wx/button.h>
#include <wx/textdlg.h>
#include <wx/uiaction.h>

#include <fstream>

#include "gui/input.h"
#include "kit/mBitmapButton.h"
#include "workspace/session_log.h"
#include "workspace/ui/scp_panel.h"
#include "workspace/ui/workspace_lab.h"

namespace harbix::workspace::ui {
namespace {

TEST_F(SshPanelLab, ABatchConnectsInAddressOrderOpensOneTabAndFollowsHostsGoingAndComing) {
  HARBIX_REQUIRE_LAB();
  const int port = start_hosts(70, 4, 2031);
  connect("3", "127.0.0.70", port);
  ASSERT_TRUE(wait_until([&] { return workspace->shellpage_dic.size() == 1; })) << "the batch completes";
  EXPECT_EQ(rows(), (std::vector<std::string>{"127.0.0.70", "127.0.0.71", "127.0.0.72"}));
  for (const auto& host : rows()) {
    EXPECT_EQ(ball(host), kGreen) << host;
    EXPECT_EQ(task(host), wxString::FromUTF8("无")) << host;
  }
  EXPECT_EQ(workspace->online_count->GetLabel(), "3");
  EXPECT_FALSE(workspace->panel_multi_ssh->IsShown());
  EXPECT_TRUE(workspace->splitter_left->IsShown());
  const auto current = app::globals.cur_conn.get();
  ASSERT_TRUE(current);
  EXPECT_EQ(tabs(), (std::vector<wxString>{wxString::FromUTF8(current->host.get())}))
      << "the default page made way for the tab of the session that came online last";
  EXPECT_TRUE(dynamic_cast<shell_panel*>(workspace->notebook->GetPage(0)));

  // An overlapping batch logs in only the new host, and still completes.
  connect("4", "127.0.0.70", port);
  ASSERT_TRUE(wait_until([&] { return settled("127.0.0.73"); }));
  EXPECT_EQ(rows().size(), 4u);
  EXPECT_EQ(ball("127.0.0.73"), kGreen);
  EXPECT_TRUE(wait_until([&] { return workspace->online_count->GetLabel() == "4"; }));

  // A batch of one registered host changes nothing.
  workspace->start_connect({"1", "127.0.0.71", std::to_string(port), "x", "y", "", ""});
  gui::settle();
  EXPECT_EQ(rows().size(), 4u);
  EXPECT_EQ(workspace->online_count->GetLabel(), "4");

  // A host switched off turns red on refresh and lowers the count; back, "重连" makes it green.
  hosts_[1]->down();
  // The host's end reaches the client a moment later, as after a real host going down.
  EXPECT_TRUE(wait_until([&] {
    workspace->refresh();
    return ball("127.0.0.71") == kRed;
  }, 10s));
  EXPECT_EQ(workspace->online_count->GetLabel(), "3");
  hosts_[1]->up();
  workspace->reconnect("127.0.0.71");
  EXPECT_TRUE(wait_until([&] { return ball("127.0.0.71") == kGreen && task("127.0.0.71") == wxString::FromUTF8("无"); }));
  EXPECT_EQ(workspace->online_count->GetLabel(), "4");

  // "删除" of a live session is refused with its text and keeps the row.
  EXPECT_EQ(dialog_text([&] { workspace->remove("127.0.0.70"); }), wxString::FromUTF8("不能删除连接中的会话"));
  EXPECT_EQ(rows().size(), 4u);
}

TEST_F(SshPanelLab, DisconnectingTheOnlyOnlineSessionResetsTheWorkspace) {
  HARBIX_REQUIRE_LAB();
  const int port = start_hosts(80, 1, 2032);
  connect("1", "127.0.0.80", port);
  ASSERT_TRUE(wait_until([&] { return workspace->shellpage_dic.size() == 1; }));
  workspace->disconnect("127.0.0.80");
  gui::settle();
  EXPECT_TRUE(workspace->treeNode_dict.empty());
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(workspace->shellpage_dic.empty());
  EXPECT_EQ(app::globals.multi_ssh_conn.size(), 0u);
  EXPECT_EQ(workspace->online_count->GetLabel(), "0");
  EXPECT_TRUE(workspace->panel_multi_ssh->IsShown());
  EXPECT_EQ(tabs(), (std::vector<wxString>{wxString::FromUTF8("新标签页")}));
}

TEST_F(SshPanelLab, ABatchWhoseLoginsAllFailEndsWithTheFormShown) {
  HARBIX_REQUIRE_LAB();
  // Nothing listens there.
  connect("2", "127.0.0.90", 2033);
  ASSERT_TRUE(wait_until([&] { return workspace->panel_multi_ssh->IsShown() && workspace->treeNode_dict.empty(); }));
  EXPECT_EQ(app::globals.multi_ssh_conn.size(), 0u);
  EXPECT_EQ(tabs(), (std::vector<wxString>{wxString::FromUTF8("新标签页")}));
}

TEST_F(SshPanelLab, TabsClosingCopyingAndLayouts) {
  HARBIX_REQUIRE_LAB();
  const int port = start_hosts(84, 1, 2034);
  connect("1", "127.0.0.84", port);
  ASSERT_TRUE(wait_until([&] { return workspace->shellpage_dic.size() == 1; }));
  const std::string host = "127.0.0.84";
  // "控制台" on a host with a primary tab opens copies with the free numbers.
  workspace->console(host, true);
  workspace->console(host, true);
  EXPECT_EQ(tabs(), (std::vector<wxString>{host, host + "-1", host + "-2"}));
  EXPECT_TRUE(dynamic_cast<CopyPage*>(workspace->notebook->GetPage(1)));
  workspace->notebook->DeletePage(1);
  workspace->console(host, true);
  EXPECT_EQ(tabs().back(), host + "-1") << "a freed number is used again";

  // Split with three pages: two tab areas besides the first, and back into one.
  workspace->toggle_split();
  gui::settle();
  EXPECT_EQ(workspace->notebook->tab_areas().size(), 3u);
  workspace->toggle_split();
  gui::settle();
  EXPECT_EQ(workspace->notebook->tab_areas().size(), 1u);

  // "关闭其他" on the copy removes the primary tab: the next "控制台" is a primary tab again.
  workspace->notebook->SetSelection(2);
  workspace->notebook->Freeze();
  for (size_t i = workspace->notebook->GetPageCount(); i-- > 0;)
    if (i != 2) {
      const wxString label = workspace->notebook->GetPageText(i);
      workspace->notebook->DeletePage(i);
      workspace->deletePageData(label);
    }
  workspace->notebook->Thaw();
  EXPECT_TRUE(workspace->shellpage_dic.empty());
  workspace->console(host, true);
  EXPECT_EQ(tabs().back(), host);
  EXPECT_TRUE(workspace->shellpage_dic.contains(host));

  // Shell-only hides the left column and comes back at 231 pixels.
  workspace->toggle_shell_only();
  gui::settle();
  EXPECT_FALSE(workspace->splitter->IsSplit());
  workspace->toggle_shell_only();
  gui::settle();
  EXPECT_TRUE(workspace->splitter->IsSplit());
  EXPECT_EQ(workspace->splitter->GetSashPosition(), 231);

  // Closing every tab leaves exactly one default page.
  workspace->DeleteAllPages(true);
  EXPECT_EQ(tabs(), (std::vector<wxString>{wxString::FromUTF8("新标签页")}));
  EXPECT_EQ(workspace->notebook->page_count, 1);
}

// The tab strip point of tab `index` (its first tab area).
wxPoint tab_point(auiNotebook* notebook, size_t index, wxAuiTabCtrl** area) {
  *area = notebook->tab_areas().front();
  const wxRect r = (*area)->GetPage(index).rect;
  return {r.x + r.width / 2, r.y + r.height / 2};
}

// Types `text` into the first text dialog that comes up and presses its OK button, as a person
// answers it.
class TextDialogAnswer : public wxTimer {
 public:
  explicit TextDialogAnswer(std::string text) : text_(std::move(text)) { Start(50); }
  void Notify() override {
    for (wxWindow* w : wxTopLevelWindows) {
      auto* dialog = dynamic_cast<wxTextEntryDialog*>(w);
      if (!dialog || !dialog->IsModal() || answered) continue;
      answered = true;
      Stop();
      shown = dialog->GetValue();
      wxTextCtrl* box = nullptr;
      for (wxWindow* child : dialog->GetChildren())
        if (auto* t = dynamic_cast<wxTextCtrl*>(child)) box = t;
      if (!box) return dialog->EndModal(wxID_CANCEL);
      box->SetFocus();
      wxUIActionSimulator sim;
      sim.Char('a', wxMOD_CONTROL);
      sim.Text(text_.c_str());
      wxYield();
      if (auto* ok = dynamic_cast<wxButton*>(dialog->FindWindow(wxID_OK))) {
        const wxSize size = ok->GetSize();
        sim.MouseMove(ok->GetScreenPosition() + wxPoint(size.x / 2, size.y / 2));
        sim.MouseClick();
      }
    }
  }
  bool answered = false;
  wxString shown;

 private:
  std::string text_;
};

TEST_F(SshPanelLab, TabMenuRenamesATabAndRecordsTheSessionsLog) {
  HARBIX_REQUIRE_LAB();
  const int port = start_hosts(140, 1, 2061);
  connect("1", "127.0.0.140", port);
  ASSERT_TRUE(
      wait_until([&] { return workspace->shellpage_dic.size() == 1 && workspace->connections->online() == 1; }));
  const std::string host = "127.0.0.140";
  workspace->console(host, true);
  ASSERT_EQ(tabs(), (std::vector<wxString>{host, host + "-1"}));
  gui::MenuPick pick;
  const auto right_click_first_tab = [&] {
    wxAuiTabCtrl* area = nullptr;
    const wxPoint at = tab_point(workspace->notebook, 0, &area);
    gui::right_click(area, at);
  };

  // "重命名" on the primary tab: the typed name shows, and the tab still is the host's.
  {
    TextDialogAnswer answer("prod web-1");
    const auto labels = pick.pick(right_click_first_tab, "重命名");
    EXPECT_EQ(labels, (std::vector<std::string>{"复制", "关闭其他", "重命名", "记录日志", "GBK编码"}));
    ASSERT_TRUE(wait_until([&] { return answer.answered && workspace->notebook->GetPageText(0) != host; }, 10s));
    EXPECT_EQ(answer.shown, wxString(host)) << "the dialog offers the current text";
  }
  EXPECT_EQ(tabs(), (std::vector<wxString>{"prod web-1", host + "-1"}));
  workspace->console(host, true);
  EXPECT_EQ(tabs().back(), host + "-2") << "copies still count from the host's own tab";

  // "记录日志" on it: the tab shows the mark, the session's shell output lands in data/log.
  pick.pick(right_click_first_tab, "记录日志");
  ASSERT_TRUE(wait_until([&] { return workspace->notebook->GetPageBitmap(0).IsOk(); }, 10s))
      << "the tab shows it records";
  const Session session = workspace->shellpage_dic.at(host)->conn;
  auto log = std::dynamic_pointer_cast<SessionLog>(session->shell_tap());
  ASSERT_TRUE(log);
  session->send("echo logged-$((6*7))");
  ASSERT_TRUE(wait_until(
      [&] {
        log->flush();
        std::ifstream in(log->path());
        std::string text((std::istreambuf_iterator<char>(in)), {});
        return text.find("\nlogged-42\n") != std::string::npos;
      },
      20s));
  EXPECT_EQ(log->path().parent_path(), std::filesystem::path("data/log"));

  // Again: it stops, and the mark goes.
  pick.pick(right_click_first_tab, "记录日志");
  EXPECT_TRUE(wait_until([&] { return !workspace->notebook->GetPageBitmap(0).IsOk(); }, 10s));
  EXPECT_EQ(session->shell_tap(), nullptr);
}

TEST_F(SshPanelLab, SplitLaysOutTwoThreeAndFivePagesAndMergesThemBackInOrder) {
  // Pages of each tab area after the split, by their place in the notebook before it.
  const std::vector<std::pair<size_t, std::vector<std::vector<size_t>>>> cases = {
      {2, {{0}, {1}}},
      {3, {{0}, {1}, {2}}},
      {5, {{0, 1}, {2}, {3, 4}}},
  };
  for (const auto& [count, areas] : cases) {
    SCOPED_TRACE(count);
    workspace->DeleteAllPages(false);
    std::vector<wxWindow*> pages;
    for (size_t i = 0; i < count; ++i) {
      workspace->add_default_page();
      pages.push_back(workspace->notebook->GetPage(workspace->notebook->GetPageCount() - 1));
    }
    workspace->toggle_split();
    gui::settle();
    std::vector<std::vector<size_t>> laid_out;
    for (wxAuiTabCtrl* area : workspace->notebook->tab_areas()) {
      std::vector<size_t> in_area;
      for (size_t i = 0; i < area->GetPageCount(); ++i)
        in_area.push_back(size_t(std::find(pages.begin(), pages.end(), area->GetPage(i).window) - pages.begin()));
      laid_out.push_back(in_area);
    }
    std::sort(laid_out.begin(), laid_out.end());
    EXPECT_EQ(laid_out, areas);
    workspace->toggle_split();
    gui::settle();
    ASSERT_EQ(workspace->notebook->tab_areas().size(), 1u);
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(workspace->notebook->GetPage(i), pages[i]) << i;
    EXPECT_FALSE(workspace->is_split);
  }
}

// The top bar's "IPMI" and "文件传输" act on the file browser's session, and close-all leaves
// the browser without one (each deleted tab selects another on the way).
class SshPanelTopBar : public SshPanelLab {
 protected:
  void customize(ssh_panel::Options& options) override {
    options.open_transfer = [this](ssh_panel*, const Session& s) { transfer_for.push_back(s); };
    options.open_ipmi = [this](ssh_panel*, const Session& s) { ipmi_for.push_back(s); };
  }
  std::vector<Session> transfer_for, ipmi_for;
};

TEST_F(SshPanelTopBar, IpmiFollowsTheBrowserNotTheLatestLoginAndCloseAllLeavesNoSession) {
  HARBIX_REQUIRE_LAB();
  const int port = start_hosts(74, 2, 2036);
  connect("1", "127.0.0.74", port);
  ASSERT_TRUE(wait_until([&] { return workspace->shellpage_dic.size() == 1 && workspace->scp->conn; }));
  const Session browsed = workspace->scp->conn;
  ASSERT_EQ(browsed->host.get(), "127.0.0.74");
  // A second batch: .75 logs in at once, .76 accepts the connection and says nothing, so the
  // batch is still running for a while after the login of .75 made it the current session.
  const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.76", &a.sin_addr);
  int one = 1;
  ::setsockopt(silent, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(silent, 4), 0);
  workspace->start_connect({"2", "127.0.0.75", std::to_string(port), test::LabEnv::get()["LAB_USER"],
                            test::LabEnv::get()["LAB_USER_PWD"], "", ""});
  ASSERT_TRUE(wait_until([&] {
    const Session current = app::globals.cur_conn.get();
    return current && current->host.get() == "127.0.0.75";
  }));
  ASSERT_EQ(task("127.0.0.76"), wxString::FromUTF8("连接中"));
  workspace->open_ipmi();  // what the main window's "IPMI" button runs
  ASSERT_EQ(ipmi_for.size(), 1u);
  EXPECT_EQ(ipmi_for.front(), browsed) << "the browser's session, not the latest login";
  ASSERT_TRUE(wait_until([&] { return settled("127.0.0.76"); }, 30s));
  ::close(silent);
  ASSERT_TRUE(wait_until([&] { return workspace->shellpage_dic.size() == 2; }));

  // "全部断开" with two tabs: the browser is left without a session, and "文件传输" does nothing.
  kit::mBitmapButton* close_all = nullptr;
  for (wxWindow* child : workspace->tree_panel->GetChildren())
    if (auto* b = dynamic_cast<kit::mBitmapButton*>(child); b && b->GetToolTipText() == wxString::FromUTF8("全部断开"))
      close_all = b;
  ASSERT_TRUE(close_all);
  gui::click(close_all, wxPoint(close_all->GetClientSize().x / 2, close_all->GetClientSize().y / 2));
  ASSERT_TRUE(wait_until([&] { return workspace->panel_multi_ssh->IsShown(); }));
  EXPECT_EQ(workspace->scp->conn, nullptr);
  EXPECT_TRUE(workspace->scp->path_box->GetValue().empty());
  EXPECT_TRUE(workspace->scp->rows().empty());
  workspace->open_transfer();  // what the main window's "文件传输" button runs
  workspace->open_ipmi();
  EXPECT_TRUE(transfer_for.empty());
  EXPECT_EQ(ipmi_for.size(), 1u);
}

}  // namespace
}  // namespace harbix::workspace::ui
