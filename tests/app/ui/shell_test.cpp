#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/generic/msgdlgg.h>
#include <wx/dialog.h>
#include <wx/infobar.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <algorithm>
#include <numeric>
#include <regex>
#include <sstream>
#include <optional>
#include <thread>

#include "app/credentials.h"
#include "app/globals.h"
#include "app/logging.h"
#include "app/settings.h"
#include "app/ui/LogFrame.h"
#include "app/ui/MyMainPnl.h"
#include "app/ui/MyMenuBar.h"
#include "app/ui/Myframe.h"
#include "app/ui/ToolsPopWindow.h"
#include "app/ui/config_dlg.h"
#include "kit/mButton.h"
#include "workspace/ui/ssh_panel.h"
#include "gui/harness.h"
#include "gui/input.h"
#include "gui/window_manager.h"
#include "info_bar_probe.h"
#include "kit/gui_post.h"
#include "ssh/lab_env.h"
#include "ssh/ssh_client.h"
#include "support/fault_relay.h"
#include "support/local_port.h"
#include "support/throttled_relay.h"
#include "support/temp_dir.h"
#include "kit/mInput.h"
#include "transfer/task.h"
#include "transfer/ui/SFTPFrame.h"
#include "vdi/ui/CloudPopWindow.h"
#include "vdi/ui/vdi_panel.h"
#include "workspace/ui/ssh_panel.h"

namespace harbix::app::ui {
namespace {

const char* kConfig =
    "[default]\nis_maximized = False\nlast_rect = 0,0,0,0\n\n"
    "[ssh]\ntimeout = 10\nmax_thread = 10\nf_colour = (0, 0, 0)\nb_colour = (255, 255, 255)\ndownload_path = /tmp/dl\n\n"
    "[deskora]\nvdi_root_pwd = rootpw\ndocker_port = 2222\nvdi_user = vdi\nvdi_user_pwd = \nmysql_pwd = \n"
    "wssh_port = 8866\n\n";

using gui::WindowManager;

// Each test runs in a fresh working folder holding config.ini, with its own key folder.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    test::write_file("config.ini", kConfig);
    reset_installation_key_cache();
    setup_error_log("error.log");
  }
  void TearDown() override {
    for (wxWindow* w : wxTopLevelWindows) w->Destroy();
    gui::settle();
    close_error_log();
    reset_installation_key_cache();
    std::filesystem::current_path(old_cwd_);
  }
  Myframe* open_frame() {
    auto* f = new Myframe(false);
    f->Show();
    gui::settle(f);
    return f;
  }
  // Runs `fn` on the next turn of whatever event loop runs then (a modal dialog's).
  static void later(std::function<void()> fn) { wxTheApp->CallAfter(std::move(fn)); }

  test::TempDir dir_;
  test::ScopedEnv data_{"HARBIX_DATA_DIR", (dir_ / "keys").string()};
  std::filesystem::path old_cwd_;
};

TEST_F(ShellTest, PlacementIsRestoredFromTheSettings) {
  Myframe* f = open_frame();
  EXPECT_EQ(f->GetSize(), wxSize(1024, 720)) << "nothing saved: default size";
  wxRect screen = wxGetClientDisplayRect();
  wxRect r = f->GetRect();
  EXPECT_NEAR(r.x + r.width / 2, screen.x + screen.width / 2, 2) << "and centred";
  EXPECT_EQ(f->GetTitle(), "Harbix v4.0 - 250214");
  f->Move(40, 50);
  f->SetSize(900, 650);
  gui::settle(f);
  f->Close(true);
  gui::settle();
  IniFile stored;
  stored.read("config.ini");
  EXPECT_EQ(stored.get("default", "is_maximized"), "False");
  EXPECT_EQ(stored.get("default", "last_rect"), "40,50,900,650");

  set_config("default", "is_maximized", "true");
  Myframe* again = open_frame();
  EXPECT_FALSE(again->IsMaximized()) << "lower-case true is not True";
  EXPECT_EQ(again->GetSize(), wxSize(900, 650));

  // Maximizing is the window manager's job: one runs on the test display for the rest.
  WindowManager wm;
  for (int i = 0; i < 100 && !again->IsMaximized(); ++i) {  // until the manager has taken the window
    again->Maximize(true);
    wxMilliSleep(20);
    gui::settle(again);
  }
  ASSERT_TRUE(again->IsMaximized());
  again->Close(true);
  gui::settle();
  IniFile maximized;
  maximized.read("config.ini");
  EXPECT_EQ(maximized.get("default", "is_maximized"), "True");
  Myframe* third = open_frame();
  EXPECT_TRUE(third->IsMaximized()) << "the next start maximizes";
}

TEST_F(ShellTest, BarShowsTheButtonsOfEachMode) {
  Myframe* f = open_frame();
  MyMenuBar* bar = f->menubarPnl;
  const std::vector<kit::mBitmapButton*> always = {bar->bt_ssh, bar->bt_vdi, bar->bt_tools, bar->bt_showlog,
                                                   bar->bt_config};
  const std::vector<kit::mBitmapButton*> ssh_only = {bar->bt_sftp, bar->bt_moniter, bar->bt_shellonly, bar->bt_split,
                                                     bar->bt_ipmi};
  const std::vector<kit::mBitmapButton*> vdi_only = {bar->bt_vdi_refresh, bar->bt_vdi_disconnect};
  auto expect_mode = [&](bool vdi) {
    for (auto* b : always) EXPECT_TRUE(b->IsShown()) << b->_tooltip;
    for (auto* b : ssh_only) EXPECT_EQ(b->IsShown(), !vdi) << b->_tooltip;
    for (auto* b : vdi_only) EXPECT_EQ(b->IsShown(), vdi) << b->_tooltip;
    EXPECT_EQ(f->mainPnl->panel_ssh->IsShown(), !vdi);
    EXPECT_EQ(f->mainPnl->panel_vdi->IsShown(), vdi);
  };
  expect_mode(false);
  EXPECT_EQ(bar->bt_vdi->_tooltip, wxString::FromUTF8("云桌面"));
  f->mainPnl->SwitchToVDI();
  gui::settle(f);
  expect_mode(true);
  gui::save_png(f, "/tmp/vdi-mode.png");
  EXPECT_GT(bar->bt_vdi_refresh->GetPosition().x, bar->bt_tools->GetPosition().x);
  gui::click(bar->bt_ssh, wxPoint(30, 20));
  expect_mode(false);
}

// The SSH slot holds the workspace: the bar's layout buttons drive it, and closing the frame
// writes its batch form into template.ini (password as a token, other keys kept).
TEST_F(ShellTest, TheWorkspaceFillsTheSshSlotAndClosingWritesItsFormIntoTheTemplate) {
  test::write_file("template.ini",
                   "[sshclient]\nhost = 10.0.0.1\nport = 22\nuser = root\npassword = \ndesc = \nnum = 2\n"
                   "extra = kept\n\n[other]\nkey = value\n\n");
  Myframe* f = open_frame();
  auto* ssh = dynamic_cast<workspace::ui::ssh_panel*>(f->mainPnl->panel_ssh);
  ASSERT_TRUE(ssh) << "the SSH slot holds the workspace";
  EXPECT_TRUE(ssh->IsShown());
  EXPECT_FALSE(ssh->splitter_left->IsShown());
  EXPECT_EQ(ssh->form_values().host, "10.0.0.1") << "the form was filled from template.ini";

  gui::click(f->menubarPnl->bt_shellonly, wxPoint(30, 20));
  EXPECT_TRUE(ssh->isShellOnly);
  EXPECT_FALSE(ssh->splitter->IsSplit());
  gui::click(f->menubarPnl->bt_shellonly, wxPoint(30, 20));
  EXPECT_FALSE(ssh->isShellOnly);
  gui::click(f->menubarPnl->bt_split, wxPoint(30, 20));
  EXPECT_TRUE(ssh->is_split);
  gui::click(f->menubarPnl->bt_split, wxPoint(30, 20));
  EXPECT_FALSE(ssh->is_split);

  ssh->in_count->SetValue("4");
  ssh->in_host->SetValue("127.0.0.10");
  ssh->in_port->SetValue("2222");
  ssh->in_user->SetValue("fieldeng");
  ssh->in_password->SetValue("pw%1");
  ssh->cb_save->SetValue(true);
  ssh->in_desc->Enable();
  ssh->in_desc->SetValue(wxString::FromUTF8("实验室"));
  f->Close(true);
  gui::settle();

  IniFile stored;
  stored.read("template.ini");
  EXPECT_EQ(stored.get("sshclient", "num"), "4");
  EXPECT_EQ(stored.get("sshclient", "host"), "127.0.0.10");
  EXPECT_EQ(stored.get("sshclient", "port"), "2222");
  EXPECT_EQ(stored.get("sshclient", "user"), "fieldeng");
  EXPECT_EQ(stored.get("sshclient", "desc"), "实验室");
  const std::string password = stored.get("sshclient", "password").value_or("");
  EXPECT_TRUE(looks_like_token(password)) << password;
  EXPECT_EQ(decrypt_message(password), "pw%1");
  EXPECT_EQ(stored.get("sshclient", "extra"), "kept");
  EXPECT_EQ(stored.get("other", "key"), "value");
}

TEST_F(ShellTest, ToolsPopupHidesOnAnOutsideClickAndComesBackTheSame) {
  Myframe* f = open_frame();
  ToolsPopWindow* popup = f->tool_popup;
  EXPECT_EQ(popup->GetClientSize(), wxSize(141, 141));
  gui::click(f->menubarPnl->bt_tools, wxPoint(30, 20));
  ASSERT_TRUE(popup->IsShown());
  kit::mBitmapButton* first = popup->bt_dhcp;
  gui::click(f->mainPnl, wxPoint(500, 300));
  EXPECT_FALSE(popup->IsShown());
  gui::click(f->menubarPnl->bt_tools, wxPoint(30, 20));
  EXPECT_TRUE(popup->IsShown());
  EXPECT_EQ(popup->bt_dhcp, first);
  EXPECT_EQ(popup->bt_md5->_tooltip, wxString::FromUTF8("MD5校验"));

  // A tool button opens its dialog; closing only hides it, and it comes back with the same panel.
  gui::click(popup->bt_dhcp, wxPoint(30, 30));
  EXPECT_FALSE(popup->IsShown());
  ASSERT_TRUE(f->dlg_dhcp->IsShown());
  EXPECT_EQ(f->dlg_dhcp->GetTitle(), wxString::FromUTF8("DHCP工具"));
  wxWindow* panel = f->dlg_dhcp->GetChildren().front();
  f->dlg_dhcp->Close();
  gui::settle();
  EXPECT_FALSE(f->dlg_dhcp->IsShown());
  gui::click(f->menubarPnl->bt_tools, wxPoint(30, 20));
  gui::click(popup->bt_dhcp, wxPoint(30, 30));
  EXPECT_TRUE(f->dlg_dhcp->IsShown());
  EXPECT_EQ(f->dlg_dhcp->GetChildren().front(), panel);
}

// What the start does not show waits for the first paint and is built right after it, once.
TEST_F(ShellTest, TheWindowPaintsBeforeItBuildsWhatItDoesNotShow) {
  auto* f = new Myframe(false);
  EXPECT_EQ(f->tool_popup, nullptr);
  for (wxDialog* dlg : {f->dlg_scan, f->dlg_ftp, f->dlg_dhcp, f->dlg_md5}) EXPECT_EQ(dlg, nullptr);
  EXPECT_EQ(f->cloud_popup, nullptr);
  EXPECT_EQ(dynamic_cast<vdi::ui::vdi_panel*>(f->mainPnl->panel_vdi), nullptr);
  f->Show();
  gui::settle(f);
  ASSERT_NE(f->tool_popup, nullptr);
  EXPECT_FALSE(f->tool_popup->IsShown());
  const std::pair<wxDialog*, const char*> dialogs[] = {
      {f->dlg_scan, "网络扫描&唤醒工具"}, {f->dlg_ftp, "FTP工具"}, {f->dlg_dhcp, "DHCP工具"}, {f->dlg_md5, "MD5工具"}};
  for (auto [dlg, title] : dialogs) {
    ASSERT_NE(dlg, nullptr) << title;
    EXPECT_EQ(dlg->GetTitle(), wxString::FromUTF8(title));
    EXPECT_FALSE(dlg->IsShown()) << title;
  }
  auto* view = dynamic_cast<vdi::ui::vdi_panel*>(f->mainPnl->panel_vdi);
  ASSERT_NE(view, nullptr) << "the VDI slot holds the VDI view";
  EXPECT_FALSE(view->IsShown());
  EXPECT_TRUE(f->mainPnl->panel_ssh->IsShown());
  EXPECT_EQ(f->cloud_popup, view->popup);
  EXPECT_FALSE(view->popup->IsShown());
  int tool_dialogs = 0;
  for (wxWindow* w : wxTopLevelWindows)
    if (dynamic_cast<wxDialog*>(w) && w->GetParent() == f) ++tool_dialogs;
  EXPECT_EQ(tool_dialogs, 4) << "each built once";
}

// A button pressed before the first paint finds what it opens built on the spot, and the
// build after the paint leaves it as it is.
TEST_F(ShellTest, AButtonPressedBeforeTheFirstPaintOpensWhatItNeeds) {
  auto* f = new Myframe(false);
  f->Show();
  // The event the bar's buttons send when clicked, before the event loop has run once.
  auto press = [](kit::mBitmapButton* button) {
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
  };
  press(f->menubarPnl->bt_tools);
  ASSERT_NE(f->tool_popup, nullptr);
  EXPECT_TRUE(f->tool_popup->IsShown());
  ToolsPopWindow* popup = f->tool_popup;
  press(popup->bt_ftp);
  ASSERT_NE(f->dlg_ftp, nullptr);
  EXPECT_TRUE(f->dlg_ftp->IsShown());
  wxDialog* ftp = f->dlg_ftp;
  press(f->menubarPnl->bt_vdi);
  ASSERT_NE(f->cloud_popup, nullptr);
  EXPECT_TRUE(f->cloud_popup->IsShown());
  wxWindow* cloud = f->cloud_popup;
  gui::settle(f);
  EXPECT_EQ(f->tool_popup, popup);
  EXPECT_EQ(f->dlg_ftp, ftp);
  EXPECT_TRUE(ftp->IsShown());
  EXPECT_EQ(f->cloud_popup, cloud);
  for (wxDialog* dlg : {f->dlg_scan, f->dlg_dhcp, f->dlg_md5}) EXPECT_NE(dlg, nullptr);
  int ftp_dialogs = 0;
  for (wxWindow* w : wxTopLevelWindows)
    if (w->GetLabel() == wxString::FromUTF8("FTP工具")) ++ftp_dialogs;
  EXPECT_EQ(ftp_dialogs, 1);
  auto* view = dynamic_cast<vdi::ui::vdi_panel*>(f->mainPnl->panel_vdi);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->popup, cloud);
}

TEST_F(ShellTest, MessagesGoToTheInformationBar) {
  Myframe* f = open_frame();
  EXPECT_FALSE(f->info->IsShown());
  ASSERT_TRUE(shown_on(f->info)) << "the frame's information bar is GTK's own";
  // Each message replaces the one before, text and icon; the default kind shows no icon.
  struct Case {
    const char* text;
    std::optional<int> kind;
    int shown;
  } const cases[] = {
      {"连接已断开", 2, 2}, {"plain note", 0, 0}, {"磁盘将满", 1, 1}, {"no kind given", {}, 0}, {"second error", 2, 2}};
  for (const auto& c : cases) {
    if (c.kind)
      f->Message(wxString::FromUTF8(c.text), *c.kind);
    else
      f->Message(wxString::FromUTF8(c.text));
    gui::settle(f);
    EXPECT_TRUE(f->info->IsShown()) << c.text;
    auto view = shown_on(f->info);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->text, c.text);
    EXPECT_EQ(view->kind, c.shown) << c.text;
  }
}

// While it lives, this thread opens files as the unprivileged user "nobody" (access checks use
// the file-system user id, which is per thread), so that a file of mode 000 is unreadable to
// the frame even when the tests run as root.
class AsNobody {
 public:
  AsNobody() {
    if (geteuid() != 0) return;
    setfsuid(65534);
    active_ = setfsuid(65534) == 65534;
  }
  ~AsNobody() {
    if (active_) setfsuid(0);
  }
  AsNobody(const AsNobody&) = delete;
  AsNobody& operator=(const AsNobody&) = delete;

 private:
  bool active_ = false;
};

TEST_F(ShellTest, AConfigThatCannotBeReadIsNeverWrittenOver) {
  namespace fs = std::filesystem;
  // Start, the settings dialog's OK and close all write config.ini from the frame's copy.
  auto start_confirm_close = [this] {
    Myframe* f = open_frame();
    later([] {
      for (wxWindow* w : wxTopLevelWindows)
        if (auto* dlg = dynamic_cast<config_dlg*>(w)) dlg->EndModal(wxID_OK);
    });
    wxCommandEvent none;
    f->OnConfig(none);
    gui::settle(f);
    auto view = shown_on(f->info);
    f->Close(true);
    gui::settle();
    return view;
  };

  {
    SCOPED_TRACE("no permission to read");
    fs::permissions(".", fs::perms::all);  // the user may still replace files here
    fs::permissions("config.ini", fs::perms::none);
    std::optional<InfoBarView> view;
    {
      AsNobody nobody;
      if (std::ifstream("config.ini")) GTEST_SKIP() << "config.ini stays readable here";
      view = start_confirm_close();
    }
    EXPECT_EQ(test::read_file("config.ini"), kConfig) << "every setting is still there";
    EXPECT_EQ(fs::status("config.ini").permissions(), fs::perms::none);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->kind, 2);
    EXPECT_NE(view->text.find("config.ini"), std::string::npos) << view->text;
  }
  {
    SCOPED_TRACE("a folder in its place");
    fs::permissions("config.ini", fs::perms::owner_read | fs::perms::owner_write);
    fs::remove("config.ini");
    fs::create_directory("config.ini");
    test::write_file("config.ini/keep", "x");
    auto view = start_confirm_close();
    EXPECT_TRUE(fs::is_directory("config.ini"));
    EXPECT_EQ(test::read_file("config.ini/keep"), "x");
    ASSERT_TRUE(view);
    EXPECT_EQ(view->kind, 2);
    EXPECT_NE(view->text.find("config.ini"), std::string::npos) << view->text;
  }
  {
    SCOPED_TRACE("content that is no settings file is read, not refused");
    fs::remove_all("config.ini");
    const char garbage[] = "\x00\x01 not a settings file [[\n";
    test::write_file("config.ini", std::string(garbage, sizeof garbage - 1));
    Myframe* f = open_frame();
    EXPECT_FALSE(f->info->IsShown());
    f->Close(true);
    gui::settle();
    IniFile stored;
    stored.read("config.ini");
    EXPECT_TRUE(stored.get("default", "last_rect")) << "written back as before";
    EXPECT_TRUE(stored.get("ssh", "download_path"));
  }
}

TEST_F(ShellTest, SettingsDialogOkStoresTokensCancelChangesNothing) {
  Myframe* f = open_frame();
  EXPECT_EQ(globals.vdi_root_pwd.get(), "rootpw") << "plain text in the file is used as is";
  const std::string before = test::read_file("config.ini");
  later([] {
    for (wxWindow* w : wxTopLevelWindows)
      if (auto* dlg = dynamic_cast<config_dlg*>(w)) {
        dlg->set_value("timeout", "5");
        dlg->EndModal(wxID_CANCEL);
      }
  });
  wxCommandEvent none;
  f->OnConfig(none);
  EXPECT_EQ(globals.timeout, 10);
  EXPECT_EQ(test::read_file("config.ini"), before);

  later([] {
    for (wxWindow* w : wxTopLevelWindows)
      if (auto* dlg = dynamic_cast<config_dlg*>(w)) {
        EXPECT_EQ(dlg->GetTitle(), wxString::FromUTF8("选项"));
        EXPECT_EQ(dlg->value("vdi_root_pwd"), "rootpw");
        dlg->set_value("timeout", "5");
        dlg->set_value("vdi_mysql_pwd", "");
        dlg->EndModal(wxID_OK);
      }
  });
  f->OnConfig(none);
  EXPECT_EQ(globals.timeout, 5) << "the next login uses the new limit";
  IniFile stored;
  stored.read("config.ini");
  EXPECT_EQ(stored.get("ssh", "timeout"), "5");
  EXPECT_EQ(decrypt_message(stored.get("deskora", "vdi_root_pwd").value()), "rootpw");
  EXPECT_EQ(read_credential(stored.get("deskora", "mysql_pwd").value()), "");
  EXPECT_FALSE(stored.get("deskora", "mysql_pwd").value().empty());
}

// Until the window has the file's text, which a worker reads.
void wait_read(LogFrame* log) {
  for (int i = 0; i < 2000 && log->reading(); ++i) {
    gui::settle();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(log->reading());
}

TEST_F(ShellTest, ErrorLogWindowsShowTheFileAndEveryNewRecord) {
  logger()->error("before any window");
  auto* one = new LogFrame;
  auto* two = new LogFrame;
  one->Show();
  two->Show();
  EXPECT_TRUE(one->reading()) << "the file is read on a worker";
  logger()->error("while the file is read");
  wait_read(one);
  wait_read(two);
  gui::settle(two);
  for (LogFrame* w : {one, two}) {
    // Logged after the window's live log began and before (or after) the file was read: once.
    const std::string shown = w->stc->GetText().utf8_string();
    std::size_t times = 0;
    for (auto at = shown.find("while the file is read"); at != std::string::npos;
         at = shown.find("while the file is read", at + 1))
      ++times;
    EXPECT_EQ(times, 1u) << shown;
  }
  EXPECT_NE(one->stc->GetText().Find("before any window"), wxNOT_FOUND) << "read from error.log";
  std::thread([] { logger("worker")->error("from a worker thread"); }).join();
  gui::settle(two);
  EXPECT_NE(one->stc->GetText().Find(" - worker - ERROR - from a worker thread"), wxNOT_FOUND);
  EXPECT_NE(two->stc->GetText().Find("from a worker thread"), wxNOT_FOUND);
  one->Close();
  gui::settle();
  logger()->error("after closing one");
  gui::settle(two);
  EXPECT_NE(two->stc->GetText().Find("after closing one"), wxNOT_FOUND);
  EXPECT_EQ(two->GetTitle(), wxString::FromUTF8("错误日志"));
}

// Calls posted to the GUI thread (CallAfter), counted as the application runs them.
class PostedCalls : public wxEventFilter {
 public:
  PostedCalls() { wxEvtHandler::AddFilter(this); }
  ~PostedCalls() override { wxEvtHandler::RemoveFilter(this); }
  int FilterEvent(wxEvent& event) override {
    if (event.GetEventType() == wxEVT_ASYNC_METHOD_CALL) ++count;
    return Event_Skip;
  }
  int count = 0;
};

// Logs `each` numbered error records on each of `threads` threads at once.
std::vector<std::thread> log_flood(int threads, int each, int first = 0, std::atomic<int>* logged = nullptr) {
  std::vector<std::thread> out;
  for (int t = 0; t < threads; ++t)
    out.emplace_back([=] {
      for (int i = first; i < first + each; ++i) {
        logger("flood")->error("t{} n{}", t, i);
        if (logged) ++*logged;
      }
    });
  return out;
}

// The flood's records in a window: for each thread, the numbers in the order shown.
std::map<int, std::vector<int>> flood_in(LogFrame* log) {
  std::map<int, std::vector<int>> seen;
  std::istringstream in(log->stc->GetText().utf8_string());
  const std::regex record(R"( - flood - ERROR - t(\d+) n(\d+)$)");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, record)) seen[std::stoi(m[1])].push_back(std::stoi(m[2]));
  }
  return seen;
}

std::vector<int> numbers(int first, int count) {
  std::vector<int> v(static_cast<std::size_t>(count));
  std::iota(v.begin(), v.end(), first);
  return v;
}

// A flood of error records from several threads: every open error-log window shows each
// thread's records in order, and the GUI thread gets a handful of posted calls, not one per
// record and window. A window closed mid-flood leaves the others receiving.
TEST_F(ShellTest, AFloodOfErrorsReachesTheLogWindowsInOrderWithFewWakeUps) {
  constexpr int kThreads = 4, kEach = 2500;
  auto* log = new LogFrame;
  auto* other = new LogFrame;
  log->Show();
  other->Show();
  wait_read(log);
  wait_read(other);
  gui::settle(other);
  PostedCalls posted;

  // While the GUI thread is busy, the whole flood waits in each window's buffer.
  for (auto& t : log_flood(kThreads, kEach)) t.join();
  gui::settle(log);
  EXPECT_LE(posted.count, 2) << "one wake-up per window";
  for (LogFrame* w : {log, other}) {
    auto seen = flood_in(w);
    ASSERT_EQ(seen.size(), std::size_t(kThreads));
    for (const auto& [thread, shown] : seen) EXPECT_EQ(shown, numbers(0, kEach)) << "thread " << thread;
  }

  // While the GUI thread keeps running, and one window goes halfway through.
  posted.count = 0;
  const int lines_before = log->stc->GetLineCount();
  std::atomic<int> logged{0};
  auto threads = log_flood(kThreads, kEach, kEach, &logged);
  while (logged < 100) std::this_thread::yield();
  other->Close();
  EXPECT_LT(logged, kThreads * kEach) << "the second window closed while records were still coming";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (log->stc->GetLineCount() - lines_before < kThreads * kEach && std::chrono::steady_clock::now() < deadline)
    gui::settle(log);
  for (auto& t : threads) t.join();
  gui::settle(log);
  auto seen = flood_in(log);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t], numbers(0, 2 * kEach)) << "thread " << t;
  EXPECT_LT(posted.count, kThreads * kEach / 10) << "a posted call per batch, not per record";
  RecordProperty("wake_ups_while_running", posted.count);
}

// Closing the main window closes the transfer windows first: one question while any task is
// unfinished ("取消" keeps everything), then every transfer window ends its tasks and goes,
// before the sessions are closed; no transfer is left running.
TEST_F(ShellTest, ClosingTheMainWindowAsksOnceAndEndsTheTransferWindowsFirst) {
  HARBIX_REQUIRE_LAB();
  globals.timeout = 10;
  test::write_file("big.bin", std::string(6u << 20, 'x'));
  test::ThrottledRelay link(env["LAB_CONTROLLER"], 22, 300000);
  auto session = std::make_shared<ssh::sshClient>("127.0.0.1", ssh::Port(std::to_string(link.port())), env["LAB_USER"],
                                                  env["LAB_USER_PWD"]);
  session->connect(10);
  const std::string remote_dir = "/tmp/hx-mainclose-" + std::to_string(::getpid());
  session->recv("rm -rf '" + remote_dir + "' && mkdir -p '" + remote_dir + "'");
  Myframe* f = open_frame();
  std::vector<wxWeakRef<wxWindow>> windows;
  std::shared_ptr<transfer::Task> task;
  // Both windows open before the upload fills the slow link: behind megabytes queued on it a
  // window's first listing would wait longer than the timeout.
  for (int i = 0; i < 2; ++i) {
    auto* t = transfer::ui::SFTPFrame::open(nullptr, session);
    ASSERT_TRUE(t);
    windows.emplace_back(t);
  }
  {
    auto* t = dynamic_cast<transfer::ui::SFTPFrame*>(windows[0].get());
    // The window opens its session on a worker, and a pane does nothing before it has; then
    // the remote pane changes folder on a worker too: the drop goes in once it has.
    for (int i = 0; i < 3000 && (t->remote->busy() || t->remote->work_path.empty()); ++i) {
      wxTheApp->ProcessPendingEvents();
      wxMilliSleep(10);
    }
    t->remote->changedir(remote_dir);
    for (int i = 0; i < 3000 && (t->remote->busy() || t->remote->work_path != remote_dir); ++i) {
      wxTheApp->ProcessPendingEvents();
      wxMilliSleep(10);
    }
    ASSERT_EQ(t->remote->work_path, remote_dir);
    t->SetDragSource(t->local);  // dragged from the local pane
    ASSERT_TRUE(gui::drop_paths(t->remote, {(std::filesystem::current_path() / "big.bin").string()}));
    ASSERT_EQ(t->tasks.size(), 1u);
    task = t->tasks.begin()->second;
  }
  for (int i = 0; i < 200 && task->status() != transfer::Status::running; ++i) {
    wxTheApp->ProcessPendingEvents();
    wxMilliSleep(50);
  }
  ASSERT_EQ(task->status(), transfer::Status::running);
  wxWeakRef<wxWindow> main(f);
  int questions = 0;
  auto answer = [&](int with) {
    later([&questions, with] {
      for (wxWindow* w : wxTopLevelWindows)
        if (auto* dlg = dynamic_cast<wxGenericMessageDialog*>(w)) {
          ++questions;
          dlg->EndModal(with);
        }
    });
  };
  answer(wxID_CANCEL);
  f->Close();
  gui::settle();
  EXPECT_EQ(questions, 1);
  EXPECT_TRUE(main);
  for (auto& w : windows) EXPECT_TRUE(w) << "取消 keeps the transfer windows";
  EXPECT_EQ(task->status(), transfer::Status::running);

  answer(wxID_OK);
  f->Close();
  gui::settle();
  EXPECT_EQ(questions, 2) << "one question for all transfer windows";
  EXPECT_FALSE(main);
  for (auto& w : windows) EXPECT_FALSE(w) << "the transfer windows closed with it";
  EXPECT_EQ(task->status(), transfer::Status::deleted) << "ended, not failed on a closed session";
  for (int i = 0; i < 200 && task->transferring(); ++i) wxMilliSleep(50);
  EXPECT_FALSE(task->transferring()) << "no transfer left running";
  auto check = std::make_shared<ssh::sshClient>(env["LAB_CONTROLLER"], 22, env["LAB_USER"], env["LAB_USER_PWD"]);
  check->connect(10);
  check->recv("rm -rf '" + remote_dir + "'");
  check->close();
}

// A window that could show only part of a flood says how many records it did not show, and
// its "保存" keeps them in error.log: the file still holds every record.
TEST_F(ShellTest, SavingTheErrorLogKeepsEveryRecordItsWindowDidNotShow) {
  constexpr int kRecords = 150000;
  close_error_log();
  setup_error_log("error.log", 64u << 20, 3);  // above the flood, so that no record rotates away
  auto* log = new LogFrame;
  log->Show();
  wait_read(log);
  gui::settle(log);
  for (auto& t : log_flood(1, kRecords)) t.join();  // the GUI thread is busy: the window holds 100,000
  gui::settle(log);
  EXPECT_EQ(log->unshown(), std::size_t(kRecords - 100000));
  EXPECT_NE(log->GetStatusBar()->GetStatusText().Find(std::to_string(kRecords - 100000)), wxNOT_FOUND)
      << log->GetStatusBar()->GetStatusText();
  wxCommandEvent save(wxEVT_MENU, workspace::ui::file_viewer::ID_SAVE);
  log->GetEventHandler()->ProcessEvent(save);
  std::vector<int> in_file;
  std::istringstream in(test::read_file("error.log"));
  const std::regex record(R"( - flood - ERROR - t0 n(\d+)$)");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, record)) in_file.push_back(std::stoi(m[1]));
  }
  std::sort(in_file.begin(), in_file.end());
  EXPECT_EQ(in_file, numbers(0, kRecords)) << "every record once";
  log->Close();
}

TEST_F(ShellTest, AnErrorLogWithInvalidBytesOpensAndShowsItsText) {
  // Any local process can put such bytes there: the web terminal server logs the user names
  // that clients send, URL-decoded.
  close_error_log();
  test::write_file("error.log",
                   "2025-02-14 09:30:00,123 - velnor - ERROR - login failed for adm\xFF\xC0n\n"
                   "2025-02-14 09:31:00,000 - root - ERROR - second record\n");
  setup_error_log("error.log");
  Myframe* f = open_frame();
  gui::click(f->menubarPnl->bt_showlog, wxPoint(30, 20));
  LogFrame* log = nullptr;
  for (wxWindow* w : wxTopLevelWindows)
    if (auto* l = dynamic_cast<LogFrame*>(w)) log = l;
  ASSERT_NE(log, nullptr) << "the error-log window opened";
  wait_read(log);
  const wxString text = log->stc->GetText();
  EXPECT_NE(text.Find(wxString::FromUTF8("login failed for adm\uFFFD\uFFFDn")), wxNOT_FOUND) << text;
  EXPECT_NE(text.Find("second record"), wxNOT_FOUND) << text;
  logger("velnor")->error("login failed for {}", "r\xFEot");
  gui::settle(log);
  EXPECT_NE(log->stc->GetText().Find(wxString::FromUTF8("login failed for r\uFFFDot")), wxNOT_FOUND);
}

TEST_F(ShellTest, AnExceptionInAHandlerOrAPostedCallIsLoggedAndTheProgramGoesOn) {
  Myframe* f = open_frame();
  struct Case {
    const char* name;
    std::function<void()> fail;
    const char* logged;
  } const cases[] = {
      {"library error", [] { throw std::runtime_error("disk full"); }, "failed: disk full"},
      {"anything else", [] { throw 42; }, "failed with an unknown error"},
  };
  for (const auto& c : cases) {
    int clicks = 0;
    auto handler = [&](wxCommandEvent&) {
      ++clicks;
      c.fail();
    };
    f->menubarPnl->bt_tools->Bind(wxEVT_BUTTON, handler);
    gui::click(f->menubarPnl->bt_tools, wxPoint(30, 20));
    gui::click(f->menubarPnl->bt_tools, wxPoint(30, 20));
    EXPECT_EQ(clicks, 2) << c.name << ": the second click is handled too";
    f->menubarPnl->bt_tools->Unbind(wxEVT_BUTTON, handler);
    f->tool_popup->Dismiss();

    bool after = false;
    f->CallAfter([&] { c.fail(); });
    wxTheApp->CallAfter([&] { after = true; });
    gui::settle();
    EXPECT_TRUE(after) << c.name << ": later posted calls still run";
    const std::string text = test::read_file("error.log");
    EXPECT_NE(text.find(" - root - ERROR - an event handler " + std::string(c.logged)), std::string::npos) << text;
    EXPECT_NE(text.find(" - root - ERROR - a posted call " + std::string(c.logged)), std::string::npos) << text;
    close_error_log();
    test::write_file("error.log", "");
    setup_error_log("error.log");
  }
  EXPECT_TRUE(f->IsShown());
}

int free_port() { return test::free_local_port(); }

// A connected socket to 127.0.0.1:port, or -1.
int connect_local(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  ::close(fd);
  return -1;
}

TEST_F(ShellTest, ClosingTheFrameStopsTheServerThenEverySession) {
  HARBIX_REQUIRE_LAB();
  const int port = free_port();
  set_config("deskora", "wssh_port", std::to_string(port));
  auto* f = new Myframe(true);
  f->Show();
  gui::settle(f);
  int page = -1;  // an open connection, as a terminal page holds one
  for (int i = 0; i < 200 && page < 0; ++i) {
    page = connect_local(port);
    if (page < 0) wxMilliSleep(25);
  }
  ASSERT_GE(page, 0) << "the web terminal server listens on " << port;
  std::vector<std::shared_ptr<ssh::sshClient>> sessions;
  for (const char* host : {"LAB_CONTROLLER", "LAB_COMPUTE1"}) {
    auto c = std::make_shared<ssh::sshClient>(env[host], 22, env["LAB_USER"], env["LAB_USER_PWD"]);
    c->connect(10);
    ASSERT_TRUE(globals.multi_ssh_conn.insert(env[host], c));
    sessions.push_back(c);
  }
  globals.cur_conn = sessions.front();
  // A program started meanwhile (the web engine starts its helpers so) holds on to nothing.
  ASSERT_EQ(std::system("sleep 3 </dev/null >/dev/null 2>&1 &"), 0);

  f->Close(true);
  gui::settle();
  EXPECT_LT(connect_local(port), 0) << "the server stopped listening";
  char byte;
  EXPECT_EQ(::recv(page, &byte, 1, MSG_DONTWAIT), 0) << "and closed the page's connection";
  ::close(page);
  EXPECT_EQ(globals.multi_ssh_conn.size(), 0u);
  EXPECT_TRUE(globals.cur_conn.get() == nullptr);
  for (const auto& c : sessions) EXPECT_TRUE(c->ssh->get_transport() == nullptr) << "each session's pump has ended";
}

// The program itself, started under this display: its window closes at the first paint, and
// the process ends on its own, with the server it started, at once and without an error.
TEST_F(ShellTest, TheProgramEndsCleanlyWhenItsWindowCloses) {
  set_config("deskora", "wssh_port", std::to_string(free_port()));
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "harbix";
  ASSERT_TRUE(std::filesystem::exists(program)) << program;
  const std::string command = "HARBIX_FIRST_PAINT=1 HARBIX_DATA_DIR='" + (dir_ / "keys").string() + "' timeout 60 '" +
                              program.string() + "' > out.txt 2>&1";
  const auto t0 = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const std::string out = test::read_file("out.txt");
  ASSERT_TRUE(WIFEXITED(status)) << out;
  EXPECT_EQ(WEXITSTATUS(status), 0) << out;
  EXPECT_NE(out.find("first-paint "), std::string::npos) << out;
  EXPECT_LT(took, 30) << out;
  EXPECT_EQ(test::read_file("error.log").find("Velnor server error"), std::string::npos);
}

// The web terminal server's options as switches of the program: each refused one stops only
// the server, with its message in error.log (and on standard error for a mistyped switch);
// the window comes up all the same.
TEST_F(ShellTest, TheProgramHandsItsSwitchesToTheWebTerminalServer) {
  set_config("deskora", "wssh_port", std::to_string(free_port()));
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "harbix";
  test::write_file("no_keys", "");  // the machine's own known_hosts may hold keys
  struct Case {
    std::string switches, logged;
  } const cases[] = {
      {"--policy=reject --hostfile=no_keys --syshostfile=no_keys", "Reject policy could not be used without host keys."},
      {"--policy=RejectPolicy --hostfile=no_keys --syshostfile=no_keys",
       "Reject policy could not be used without host keys."},
      {"--origin=*", "Wildcard origin policy is only allowed in debug mode."},
      {"--certfile=no_keys", "keyfile is not provided"},
      {"--nosuch=1", "Unrecognized command line option: 'nosuch'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.switches);
    std::filesystem::remove("error.log");
    const std::string command = "HARBIX_FIRST_PAINT=1 HARBIX_DATA_DIR='" + (dir_ / "keys").string() + "' timeout 60 '" +
                                program.string() + "' " + c.switches + " > out.txt 2>&1";
    const int status = std::system(command.c_str());
    const std::string out = test::read_file("out.txt");
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("first-paint "), std::string::npos) << "the window came up: " << out;
    EXPECT_NE(test::read_file("error.log").find("Velnor server error: " + c.logged), std::string::npos)
        << test::read_file("error.log");
    if (c.switches.starts_with("--nosuch")) {
      EXPECT_NE(out.find("Velnor server error: " + c.logged), std::string::npos) << out;
    }
  }

  // Certificate and key: the program serves HTTPS on the switch's port too.
  ASSERT_EQ(std::system("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -days 1 -keyout key.pem "
                        "-out cert.pem >/dev/null 2>&1"),
            0);
  const int sslport = free_port();
  std::filesystem::remove("error.log");
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string ssl = "--sslport=" + std::to_string(sslport);
    setenv("HARBIX_DATA_DIR", (dir_ / "keys").c_str(), 1);
    int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl(program.c_str(), program.c_str(), "--certfile=cert.pem", "--keyfile=key.pem", ssl.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  int https = -1;
  for (int i = 0; i < 400 && https < 0; ++i) {
    https = connect_local(sslport);
    if (https < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::string answer;
  if (https >= 0) {
    ::close(https);
    const std::string cmd = "curl -sk --max-time 10 -o page.html -w '%{http_code}' https://127.0.0.1:" +
                            std::to_string(sslport) + "/";
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
      char buf[64];
      while (std::fgets(buf, sizeof buf, p)) answer += buf;
      ::pclose(p);
    }
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_GE(https, 0) << "an HTTPS listener on " << sslport << "; error.log: " << test::read_file("error.log");
  EXPECT_EQ(answer, "200") << "the page over TLS";
}

// The child of the next test: the batch form (from template.ini) names 60 hosts that take the
// connection and never speak; "连接" is clicked, and while their logins hang the main window
// closes. The process running this must end by itself.
TEST_F(ShellTest, ChildClosesTheMainWindowWhileABatchOfSilentHostsLogsIn) {
  if (!std::getenv("HARBIX_CLOSE_CHILD")) GTEST_SKIP() << "run by TheProgramEndsWhileABatchOfSilentHostsLogsIn";
  HARBIX_REQUIRE_LAB();
  std::vector<std::unique_ptr<test::FaultRelay>> silent;
  for (int i = 0; i < 60; ++i) {
    silent.push_back(
        std::make_unique<test::FaultRelay>(env["LAB_CONTROLLER"], 22, "127.0.2." + std::to_string(10 + i), 2254));
    silent.back()->freeze();
  }
  test::write_file("template.ini", "[sshclient]\nhost = 127.0.2.10\nport = 2254\nuser = " + env["LAB_USER"] +
                                       "\npassword = " + env["LAB_USER_PWD"] + "\ndesc = \nnum = 60\n\n");
  set_config("ssh", "timeout", "30");
  set_config("deskora", "wssh_port", std::to_string(free_port()));
  Myframe* f = open_frame();
  auto* ssh = dynamic_cast<workspace::ui::ssh_panel*>(f->mainPnl->panel_ssh);
  ASSERT_TRUE(ssh);
  gui::click(ssh->bt_connect, wxPoint(20, 10));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto hanging = [&] {
    int n = 0;
    for (auto& r : silent) n += r->accepted();
    return n;
  };
  while (hanging() < 5 && std::chrono::steady_clock::now() < until) gui::settle();
  ASSERT_GE(hanging(), 5) << "the logins did not start";
  f->Close(true);
  gui::settle();
  EXPECT_EQ(globals.multi_ssh_conn.size(), 0u);
}

// The main window's close while its batch hangs: the process ends on its own (a separate run
// of this binary, the test above).
TEST_F(ShellTest, TheProgramEndsWhileABatchOfSilentHostsLogsIn) {
  HARBIX_REQUIRE_LAB();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command = "HARBIX_CLOSE_CHILD=1 timeout 120 '" + self +
                              "' --gtest_filter=ShellTest.ChildClosesTheMainWindowWhileABatchOfSilentHostsLogsIn"
                              " > child.txt 2>&1";
  const int status = std::system(command.c_str());
  const std::string out = test::read_file("child.txt");
  ASSERT_TRUE(WIFEXITED(status)) << out;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "124: the process did not end\n" << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

TEST_F(ShellTest, PostsWhileTheApplicationsQueueIsClosedAreDropped) {
  // A worker keeps posting (as a transfer's progress does) while the program ends: once the
  // queue has closed, nothing it posts reaches the application object.
  std::atomic<int> ran{0};
  std::atomic<bool> stop{false};
  kit::WindowLife life;
  std::thread worker([&] {
    while (!stop) life.post([&] { ++ran; });
  });
  for (int i = 0; i < 200 && ran == 0; ++i) {
    wxMilliSleep(5);
    gui::settle();
  }
  EXPECT_GT(ran, 0) << "posts get through while it is open";
  for (int i = 0; i < 100; ++i) {
    kit::GuiQueue::close();
    kit::GuiQueue::open(wxTheApp);
  }
  kit::GuiQueue::close();
  gui::settle();
  const int before = ran;
  std::thread([&] { EXPECT_FALSE(kit::GuiQueue::post([&] { ran += 1000; })); }).join();
  stop = true;
  worker.join();
  kit::GuiQueue::open(wxTheApp);
  gui::settle();
  EXPECT_EQ(ran, before) << "what was posted while closed never runs, not even after reopening";
  EXPECT_TRUE(kit::GuiQueue::post([&] { ++ran; }));
  gui::settle();
  EXPECT_EQ(ran, before + 1);
}

}  // namespace
}  // namespace harbix::app::ui
