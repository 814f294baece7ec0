// Terminal tabs through the whole program: the main window with its own web terminal server,
// a batch on stand-in hosts that listen on a port other than 22, and the pages' screens read
// back from the web view.
#include <gtest/gtest.h>
#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/webview.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <regex>
#include <sstream>

#include "app/globals.h"
#include "app/ini_file.h"
#include "app/settings.h"
#include "app/ui/MyMainPnl.h"
#include "app/ui/Myframe.h"
#include "app/ui/config_dlg.h"
#include "gui/harness.h"
#include "gui/input.h"
#include "kit/mHyperTreeList.h"
#include "ssh/lab_env.h"
#include "ssh/ssh_client.h"
#include "support/host_relay.h"
#include "support/key_login.h"
#include "support/local_port.h"
#include "support/temp_dir.h"
#include "workspace/broadcast.h"
#include "workspace/session_log.h"
#include "workspace/terminal_url.h"
#include "workspace/ui/auiNotebook.h"
#include "workspace/ui/pages.h"
#include "workspace/ui/ssh_panel.h"

namespace harbix::app::ui {
namespace {

using namespace std::chrono_literals;

// The lines of a terminal page's screen (scroll-back included), or nothing before it loaded.
std::vector<std::string> screen_of(workspace::ui::shell_panel* page) {
  wxString text;
  const char* script =
      "(function(){var t=window.velnorTerminal;if(!t)return '';var b=t.buffer.active,o=[];"
      "for(var i=0;i<b.length;i++)o.push(b.getLine(i).translateToString(true));return o.join('\\n');})()";
  if (!page || !page->web || !page->web->RunScript(script, &text)) return {};
  std::vector<std::string> lines;
  std::istringstream in(std::string(text.utf8_str()));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool has_prompt(const std::vector<std::string>& lines) {
  static const std::regex prompt(R"([$#]\s*$)");
  for (const auto& line : lines)
    if (std::regex_search(line, prompt)) return true;
  return false;
}

class TerminalTabsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    test::write_file("config.ini", "[ssh]\ntimeout = 10\nmax_thread = 4\n\n[deskora]\nwssh_port = " +
                                       std::to_string(test::free_local_port()) + "\n\n");
  }
  void TearDown() override {
    for (wxWindow* w : wxTopLevelWindows) w->Close(true);
    gui::settle();
    for (wxWindow* w : wxTopLevelWindows) w->Destroy();
    gui::settle();
    globals.multi_ssh_conn.clear();
    globals.cur_conn = nullptr;
    std::filesystem::current_path(old_cwd_);
  }

  // Stand-in hosts 127.0.0.<first>... on one port other than 22, in front of the controller.
  int start_hosts(int first, int count, int port) {
    return test::start_relays(hosts_, first, count, port, test::LabEnv::get()["LAB_CONTROLLER"], 22);
  }

  template <class Pred>
  static bool wait_until(Pred pred, std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (pred()) return true;
      gui::settle();
      wxMilliSleep(50);
    }
    return pred();
  }

  test::TempDir dir_;
  test::ScopedEnv data_{"HARBIX_DATA_DIR", (dir_ / "keys").string()};
  std::filesystem::path old_cwd_;
  std::vector<std::unique_ptr<test::HostRelay>> hosts_;
};

TEST_F(TerminalTabsTest, TabsOpenedLaterShowWhatTheShellKeptAndCopiesLogInOnTheSessionsPort) {
  HARBIX_REQUIRE_LAB();
  const int port = start_hosts(95, 2, 2041);
  auto* frame = new Myframe(true);
  frame->Show();
  gui::settle(frame);
  auto* ssh = dynamic_cast<workspace::ui::ssh_panel*>(frame->mainPnl->panel_ssh);
  ASSERT_TRUE(ssh);
  ssh->start_connect({"2", "127.0.0.95", std::to_string(port), env["LAB_USER"], env["LAB_USER_PWD"], "", ""});
  ASSERT_TRUE(wait_until([&] { return ssh->shellpage_dic.size() == 1 && ssh->connections->online() == 2; }))
      << "both hosts online, one tab";
  const std::string shown = ssh->shellpage_dic.begin()->first;
  const std::string later = shown == "127.0.0.95" ? "127.0.0.96" : "127.0.0.95";

  // Output the host without a tab produces meanwhile is kept by its shell, in order.
  const auto result = workspace::broadcast_all(globals.multi_ssh_conn.snapshot(),
                                               workspace::command_lines("echo kept-1; echo kept-2\n"),
                                               [](const std::string&, workspace::Ball) {});
  EXPECT_EQ(result.online, 2);
  wxMilliSleep(1000);
  ssh->console(later, false);
  auto* page = dynamic_cast<workspace::ui::shell_panel*>(ssh->shellpage_dic.at(later));
  ASSERT_TRUE(page);
  std::vector<std::string> lines;
  ASSERT_TRUE(wait_until([&] {
    lines = screen_of(page);
    return std::count(lines.begin(), lines.end(), "kept-2") == 1 && has_prompt(lines);
  })) << "the tab opened later shows the kept output";
  const auto first = std::find(lines.begin(), lines.end(), "kept-1");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "kept-1"), 1) << "shown once";
  EXPECT_LT(first, std::find(lines.begin(), lines.end(), "kept-2")) << "in the order it came";

  // A copy tab logs in by itself with the session's own port (nothing listens on 22 there).
  ssh->console(later, true);
  auto* copy = dynamic_cast<workspace::ui::CopyPage*>(ssh->notebook->GetPage(ssh->notebook->GetPageCount() - 1));
  ASSERT_TRUE(copy);
  EXPECT_EQ(ssh->notebook->GetPageText(ssh->notebook->GetPageCount() - 1), wxString(later + "-1"));
  EXPECT_TRUE(wait_until([&] { return has_prompt(screen_of(copy)); })) << "the copy shows a prompt";
}

// What a page's script returns, as text ("" before it loaded).
std::string run_script(workspace::ui::shell_panel* page, const char* script) {
  wxString text;
  if (!page || !page->web || !page->web->RunScript(script, &text)) return {};
  return std::string(text.utf8_str());
}

bool has_line(const std::vector<std::string>& lines, const std::string& wanted) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.starts_with(wanted) && l.find_first_not_of(' ', wanted.size()) == std::string::npos;
  });
}

// The settings dialog's terminal page, as a person fills it in: the font size and the scrollback
// typed into their boxes, GBK chosen; OK pressed with the pointer. A tab opened afterwards has
// them, and its GBK session shows the host's GBK bytes as text.
TEST_F(TerminalTabsTest, TheTerminalSettingsReachNewTabs) {
  HARBIX_REQUIRE_LAB();
  const int port = start_hosts(141, 1, 2062);
  auto* frame = new Myframe(true);
  frame->Show();
  gui::settle(frame);
  bool confirmed = false;
  wxTheApp->CallAfter([&] {
    config_dlg* dlg = nullptr;
    for (wxWindow* w : wxTopLevelWindows)
      if (auto* d = dynamic_cast<config_dlg*>(w)) dlg = d;
    if (!dlg) return;
    dlg->GetBookCtrl()->SetSelection(2);
    gui::settle(dlg);
    gui::type_into(dlg->field("term_font_size"), "22");
    gui::press_key(dlg->field("term_font_size"), WXK_TAB);
    gui::type_into(dlg->field("term_scrollback"), "2500");
    gui::press_key(dlg->field("term_scrollback"), WXK_TAB);
    dlg->set_value("term_encoding", "gbk");  // the GTK choice's popup list is no menu to walk
    auto* ok = dynamic_cast<wxButton*>(dlg->FindWindow(wxID_OK));
    if (!ok) return dlg->EndModal(wxID_CANCEL);
    confirmed = true;
    gui::click(ok, wxPoint(ok->GetClientSize().x / 2, ok->GetClientSize().y / 2));
  });
  wxCommandEvent none;
  frame->OnConfig(none);
  ASSERT_TRUE(confirmed);
  EXPECT_EQ(globals.term_font_size.load(), 22);
  EXPECT_EQ(globals.term_scrollback.load(), 2500);
  EXPECT_EQ(globals.term_encoding.get(), "gbk");

  auto* ssh = dynamic_cast<workspace::ui::ssh_panel*>(frame->mainPnl->panel_ssh);
  ASSERT_TRUE(ssh);
  ssh->start_connect({"1", "127.0.0.141", std::to_string(port), env["LAB_USER"], env["LAB_USER_PWD"], "", ""});
  ASSERT_TRUE(wait_until([&] { return ssh->shellpage_dic.size() == 1 && ssh->connections->online() == 1; }));
  auto* page = dynamic_cast<workspace::ui::shell_panel*>(ssh->shellpage_dic.begin()->second);
  ASSERT_TRUE(page);
  ASSERT_TRUE(wait_until([&] { return has_prompt(screen_of(page)); })) << "the tab shows a prompt";
  EXPECT_EQ(run_script(page, "(function(){var o=window.velnorTerminal.options;return o.fontSize+','+o.scrollback;})()"),
            "22,2500");

  // "中文" as GBK bytes.
  workspace::broadcast_all(globals.multi_ssh_conn.snapshot(),
                           workspace::command_lines("printf '\\326\\320\\316\\304-gbk\\n'"),
                           [](const std::string&, workspace::Ball) {});
  EXPECT_TRUE(wait_until([&] { return has_line(screen_of(page), "中文-gbk"); })) << "the GBK output reads as text";

  // "GBK编码" in the tab's menu, checked for this session: unchecking it reads UTF-8 at once.
  gui::MenuPick pick;
  wxAuiTabCtrl* area = ssh->notebook->tab_areas().front();
  const wxRect tab = area->GetPage(0).rect;
  const auto labels =
      pick.pick([&] { gui::right_click(area, wxPoint(tab.x + tab.width / 2, tab.y + tab.height / 2)); }, "GBK编码");
  EXPECT_EQ(labels.back(), "GBK编码");
  EXPECT_EQ(ssh->encoding_of("127.0.0.141"), "utf-8");
  workspace::broadcast_all(globals.multi_ssh_conn.snapshot(),
                           workspace::command_lines("printf '\\344\\270\\255\\346\\226\\207-utf8\\n'"),
                           [](const std::string&, workspace::Ball) {});
  EXPECT_TRUE(wait_until([&] { return has_line(screen_of(page), "中文-utf8"); })) << "the UTF-8 output reads as text";

  // The find bar over the program's own tab, for the screenshots (its keys are the browser
  // test's to drive).
  if (const char* shots = std::getenv("HARBIX_SHOTS")) {
    run_script(page,
               "(function(){var f=window.velnorFind;f.open();var i=f.bar.querySelector('input[name=find]');"
               "i.value='gbk';f.find(false,false);return '';})()");
    wait_until([&] { return run_script(page, "window.velnorTerminal.getSelection()") == "gbk"; }, 5s);
    // The web view paints in a process of its own: let it show the bar before the picture.
    wait_until([] { return false; }, 1500ms);
    gui::save_png(frame, std::filesystem::path(shots) / "find-bar.png");
  }
}

// Every session logged (the setting): a VDI user's session becomes root, runs `ls /etc` and a
// Chinese echo; its log is plain text with the root switch's password as "******", and its
// tab shows that it records.
TEST_F(TerminalTabsTest, ASessionLogHoldsPlainTextAndTheRootPasswordMasked) {
  HARBIX_REQUIRE_LAB();
  test::write_file("config.ini", "[ssh]\ntimeout = 10\nmax_thread = 4\nsession_log = True\n\n[deskora]\nwssh_port = " +
                                     std::to_string(test::free_local_port()) + "\nvdi_user = " + env["LAB_VDI_USER"] +
                                     "\nvdi_root_pwd = " + env["LAB_ROOT_PWD"] + "\n\n");
  const int port = start_hosts(142, 1, 2063);
  auto* frame = new Myframe(true);
  frame->Show();
  gui::settle(frame);
  ASSERT_TRUE(globals.session_log.load());
  auto* ssh = dynamic_cast<workspace::ui::ssh_panel*>(frame->mainPnl->panel_ssh);
  ASSERT_TRUE(ssh);
  ssh->start_connect({"1", "127.0.0.142", std::to_string(port), env["LAB_VDI_USER"], env["LAB_VDI_USER_PWD"], "", ""});
  ASSERT_TRUE(wait_until([&] { return ssh->shellpage_dic.size() == 1 && ssh->connections->online() == 1; }));
  auto* page = dynamic_cast<workspace::ui::shell_panel*>(ssh->shellpage_dic.begin()->second);
  ASSERT_TRUE(page);
  ASSERT_TRUE(wait_until([&] { return has_prompt(screen_of(page)); }));
  const int index = ssh->notebook->GetPageIndex(page);
  EXPECT_TRUE(ssh->notebook->GetPageBitmap(static_cast<size_t>(index)).IsOk()) << "the tab shows it records";

  workspace::broadcast_all(globals.multi_ssh_conn.snapshot(),
                           workspace::command_lines("ls /etc\necho 中文日志-$((6*7))"),
                           [](const std::string&, workspace::Ball) {});
  ASSERT_TRUE(wait_until([&] { return has_line(screen_of(page), "中文日志-42"); }));
  auto log = std::dynamic_pointer_cast<workspace::SessionLog>(page->conn->shell_tap());
  ASSERT_TRUE(log);
  log->flush();
  EXPECT_EQ(log->path().parent_path(), std::filesystem::path("data/log"));
  const std::string text = test::read_file(log->path());
  EXPECT_TRUE(text.starts_with("主机: 127.0.0.142  用户: " + env["LAB_VDI_USER"] + "  开始时间: "))
      << text.substr(0, 200);
  EXPECT_EQ(text.find(env["LAB_ROOT_PWD"]), std::string::npos) << "the root password in the log:\n" << text;
  EXPECT_TRUE(text.find(": ******\n") != std::string::npos || text.find(":******\n") != std::string::npos)
      << "su's prompt with the typed password masked:\n"
      << text;
  EXPECT_NE(text.find("\n中文日志-42\n"), std::string::npos) << text;
  EXPECT_NE(text.find("passwd"), std::string::npos) << "ls /etc's listing:\n" << text;
  EXPECT_NE(text.find("ls /etc\n"), std::string::npos) << "the command line as the shell echoed it:\n" << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << "no escape sequence:\n" << text;
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

// A program that holds the configured port before this one starts gets nothing: the server
// serves on a port of its own, and the tabs load from there, with this run's key.
TEST_F(TerminalTabsTest, AProgramHoldingTheConfiguredPortGetsNoTab) {
  HARBIX_REQUIRE_LAB();
  const int squatter = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  ASSERT_EQ(::bind(squatter, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(squatter, 16), 0);
  ASSERT_EQ(::getsockname(squatter, reinterpret_cast<sockaddr*>(&addr), &length), 0);
  const int taken = ntohs(addr.sin_port);
  test::write_file("config.ini",
                   "[ssh]\ntimeout = 10\nmax_thread = 4\n\n[deskora]\nwssh_port = " + std::to_string(taken) + "\n\n");

  const int port = start_hosts(131, 1, 2047);
  auto* frame = new Myframe(true);
  frame->Show();
  gui::settle(frame);
  auto* ssh = dynamic_cast<workspace::ui::ssh_panel*>(frame->mainPnl->panel_ssh);
  ASSERT_TRUE(ssh);
  ssh->start_connect({"1", "127.0.0.131", std::to_string(port), env["LAB_USER"], env["LAB_USER_PWD"], "", ""});
  ASSERT_TRUE(wait_until([&] { return ssh->shellpage_dic.size() == 1 && ssh->connections->online() == 1; }));
  auto* page = dynamic_cast<workspace::ui::shell_panel*>(ssh->shellpage_dic.begin()->second);
  ASSERT_TRUE(page);
  EXPECT_TRUE(wait_until([&] { return has_prompt(screen_of(page)); })) << "the tab shows the host's prompt";

  const auto held = workspace::terminal_server();
  ASSERT_TRUE(held);
  EXPECT_NE(held->port, taken);
  EXPECT_EQ(held->secret.size(), 64u);
  EXPECT_EQ(std::string(page->web->GetCurrentURL().utf8_str()), "http://127.0.0.1:" + std::to_string(held->port) + "/")
      << "loaded from the server's own port, the login and the key taken out of the address";
  EXPECT_LT(::accept(squatter, nullptr, nullptr), 0) << "the program holding the port got no connection";
  EXPECT_EQ(errno, EAGAIN);
  ::close(squatter);
}

}  // namespace
}  // namespace harbix::app::ui

namespace harbix::app::ui {
namespace {

// A tab whose host drops the link says so on its page and its row turns red; "重连" in the
// tree logs the session in again and the same tab, with what it showed before, gets the new
// shell without a key pressed in it.
TEST_F(TerminalTabsTest, ALostTabSaysSoAndReconnectGivesTheSameTabANewShell) {
  HARBIX_REQUIRE_LAB();
  const int port = start_hosts(133, 1, 2049);
  auto* frame = new Myframe(true);
  frame->Show();
  gui::settle(frame);
  auto* ssh = dynamic_cast<workspace::ui::ssh_panel*>(frame->mainPnl->panel_ssh);
  ASSERT_TRUE(ssh);
  const std::string host = "127.0.0.133";
  ssh->start_connect({"1", host, std::to_string(port), env["LAB_USER"], env["LAB_USER_PWD"], "", ""});
  ASSERT_TRUE(wait_until([&] { return ssh->shellpage_dic.size() == 1 && ssh->connections->online() == 1; }));
  auto* page = dynamic_cast<workspace::ui::shell_panel*>(ssh->shellpage_dic.at(host));
  ASSERT_TRUE(page);
  ASSERT_TRUE(wait_until([&] { return has_prompt(screen_of(page)); }));
  auto session = globals.multi_ssh_conn.find(host);
  session->send("echo before-$((6*7))");
  ASSERT_TRUE(wait_until([&] {
    const auto lines = screen_of(page);
    return std::count(lines.begin(), lines.end(), "before-42") == 1;
  }));

  hosts_[0]->down();
  const std::string lost = "连接已断开，按回车键重连";
  std::vector<std::string> lines;
  ASSERT_TRUE(wait_until([&] {
    lines = screen_of(page);
    return std::find(lines.begin(), lines.end(), lost) != lines.end();
  })) << "the page says the link is lost";
  EXPECT_TRUE(wait_until([&] { return ssh->treeNode_dict.count(host) && ssh->treeNode_dict.at(host)->image == 1; }))
      << "the row is red";
  EXPECT_EQ(ssh->connections->online(), 0);
  EXPECT_EQ(ssh->shellpage_dic.size(), 1u) << "the workspace keeps its tab";
  if (const char* shots = std::getenv("HARBIX_SHOTS")) {
    std::filesystem::create_directories(shots);
    gui::save_png(frame, std::filesystem::path(shots) / "lost-tab.png");
  }

  hosts_[0]->up();
  ssh->reconnect(host);
  ASSERT_TRUE(wait_until([&] {
    lines = screen_of(page);
    const auto at = std::find(lines.begin(), lines.end(), lost);
    return at != lines.end() && has_prompt(std::vector<std::string>(at + 1, lines.end()));
  })) << "a prompt on the same tab, below the lost state";
  EXPECT_EQ(ssh->shellpage_dic.at(host), page);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "before-42"), 1) << "the scrollback stays";
  EXPECT_EQ(ssh->treeNode_dict.at(host)->image, 0) << "the row is green";
  EXPECT_EQ(ssh->connections->online(), 1);
}

}  // namespace
}  // namespace harbix::app::ui

namespace harbix::app::ui {
namespace {

// A session that logs in by key or agent: its own tab takes its shell, and a copy tab, which
// carries no password, logs in with the session's key or agent.
TEST_F(TerminalTabsTest, CopyTabsOfKeyAndAgentSessionsLogInWithTheSessionsKey) {
  HARBIX_REQUIRE_LAB();
  test::TestKeys keys(env["LAB_USER_KEY"]);
  test::TestAgent agent(keys.plain());
  test::ScopedEnv sock("SSH_AUTH_SOCK", agent.socket());
  const int port = start_hosts(135, 2, 2051);
  auto* frame = new Myframe(true);
  frame->Show();
  gui::settle(frame);
  auto* ssh = dynamic_cast<workspace::ui::ssh_panel*>(frame->mainPnl->panel_ssh);
  ASSERT_TRUE(ssh);
  workspace::ConnectInfo by_key{"1", "127.0.0.135", std::to_string(port), env["LAB_USER"], "", "", ""};
  by_key.auth = "key";
  by_key.key_file = keys.encrypted().string();
  by_key.passphrase = test::TestKeys::passphrase();
  workspace::ConnectInfo by_agent{"1", "127.0.0.136", std::to_string(port), env["LAB_USER"], "", "", ""};
  by_agent.auth = "agent";
  for (const auto& info : {by_key, by_agent}) {
    SCOPED_TRACE(info.auth);
    ssh->start_connect(info);
    ASSERT_TRUE(wait_until([&] { return ssh->shellpage_dic.count(info.host) == 1; }));
    auto* page = dynamic_cast<workspace::ui::shell_panel*>(ssh->shellpage_dic.at(info.host));
    ASSERT_TRUE(page);
    EXPECT_TRUE(wait_until([&] { return has_prompt(screen_of(page)); })) << "its own tab";
    ssh->console(info.host, true);
    auto* copy = dynamic_cast<workspace::ui::CopyPage*>(ssh->notebook->GetPage(ssh->notebook->GetPageCount() - 1));
    ASSERT_TRUE(copy);
    EXPECT_TRUE(wait_until([&] { return has_prompt(screen_of(copy)); })) << "the copy logs in by itself";
  }
}

}  // namespace
}  // namespace harbix::app::ui
