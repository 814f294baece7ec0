// The VDI view through the real main window under Xvfb against the lab: connecting through the
// popup by both installation kinds, the failures of a connect, the page-change check when the
// database went away, the popup's focus rule, the guard of background actions, and the server
// page's rows, accounts and node terminal windows. Stand-in controllers on their own loopback
// addresses relay to the lab's database and SSH ports, so a test can switch "the database" off.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <any>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/generic/msgdlgg.h>
#include <wx/timer.h>
#include <wx/webview.h>

#include "app/globals.h"
#include "app/gui_thread.h"
#include "app/logging.h"
#include "app/ui/MyMainPnl.h"
#include "app/ui/MyMenuBar.h"
#include "app/ui/Myframe.h"
#include "gui/harness.h"
#include "gui/typing.h"
#include "gui/window_manager.h"
#include "kit/mButton.h"
#include "kit/mInput.h"
#include "kit/mLabelBook.h"
#include "kit/mULC_Report.h"
#include "ssh/lab_env.h"
#include "ssh/ssh_client.h"
#include "support/host_relay.h"
#include "support/temp_dir.h"
#include "vdi/ui/CloudPopWindow.h"
#include "kit/mListCtrl.h"
#include "vdi/ui/server_shell_panel.h"
#include "vdi/ui/vdi_chSubnet.h"
#include "vdi/ui/vdi_image_panel.h"
#include "vdi/ui/vdi_instance_panel.h"
#include "vdi/ui/vdi_network_panel.h"
#include "vdi/ui/vdi_vm_panel.h"
#include "vdi/ui/virtual_list.h"
#include "kit/mChoice.h"
#include "kit/mPanel.h"
#include "kit/mRadio.h"
#include "vdi/ui/vdi_panel.h"
#include "vdi/ui/vdi_server_panel.h"
#include "vdi/vdi_db.h"
#include "workspace/terminal_url.h"
#include "workspace/ui/ssh_panel.h"

namespace harbix::vdi::ui {
namespace {

using namespace std::chrono_literals;
using test::LabEnv;

const LabEnv& env() { return LabEnv::get(); }

const char* kConfig =
    "[default]\nis_maximized = False\nlast_rect = 0,0,0,0\n\n"
    "[ssh]\ntimeout = 5\nmax_thread = 4\n\n[deskora]\nwssh_port = 1\n\n";

using gui::WindowManager;

// Answers every message dialog the program shows (the kit's and the "提示" box) with OK and
// keeps "title|text" of each; runs inside their modal loops too.
class DialogWatch : public wxTimer {
 public:
  DialogWatch() { Start(20); }
  void Notify() override {
    for (wxWindow* w : wxTopLevelWindows)
      if (auto* d = dynamic_cast<wxGenericMessageDialog*>(w); d && d->IsModal() && !d->IsBeingDeleted()) {
        shown.push_back(d->GetTitle() + "|" + d->GetMessage());
        d->EndModal(wxID_OK);
      }
  }
  std::vector<wxString> shown;
};

wxString u8(const char* s) { return wxString::FromUTF8(s); }

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = 40s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    gui::settle();
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

class VdiUi : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    test::write_file("config.ini", kConfig);
    frame = new app::ui::Myframe(false);
    frame->Show();
    gui::settle(frame);
    // After the frame: its end loads config.ini into the shared state.
    app::globals.timeout = 5;
    app::globals.vdi_mysql_pwd = env()["LAB_MYSQL_PWD"];
    app::globals.vdi_root_pwd = env()["LAB_ROOT_PWD"];
    app::globals.vdi_user = env()["LAB_VDI_USER"];
    app::globals.vdi_user_pwd = env()["LAB_VDI_USER_PWD"];
    app::globals.docker_port = env()["LAB_DOCKER_PORT"];
    app::globals.is_docker = true;
    view = dynamic_cast<vdi_panel*>(frame->mainPnl->panel_vdi);
    ASSERT_NE(view, nullptr) << "the main panel's VDI slot holds the VDI view";
    ASSERT_EQ(frame->cloud_popup, view->popup);
  }
  void TearDown() override {
    if (view) {
      view->vdi_conn->close();
      view->vdi_db->disconnect();
    }
    for (wxWindow* w : wxTopLevelWindows) w->Destroy();
    gui::settle();
    std::filesystem::current_path(old_cwd_);
  }

  bool vdi_shown() const { return frame->mainPnl->panel_vdi->IsShown() && frame->menubarPnl->is_vdi_mode(); }
  bool ssh_shown() const { return frame->mainPnl->panel_ssh->IsShown() && !frame->menubarPnl->is_vdi_mode(); }

  // "云桌面" pressed with the real pointer, then the address and kind, then "连接".
  void connect(const std::string& host, int kind) {
    gui::click(frame->menubarPnl->bt_vdi, wxPoint(20, 20));
    ASSERT_TRUE(wait_until([&] { return view->popup->IsShown(); }, 5s)) << "the popup opens";
    view->popup->tc_server->SetValue(wxString::FromUTF8(host));
    view->popup->ch_hostType->SetSelection(kind);
    wxCommandEvent choice(wxEVT_CHOICE, view->popup->ch_hostType->GetId());
    choice.SetInt(kind);
    view->popup->ch_hostType->GetEventHandler()->ProcessEvent(choice);
    gui::settle(view->popup);
    gui::click(view->popup->bt_connect, wxPoint(10, 10));
    wait_until([&] { return !view->popup->connecting(); });
  }

  test::TempDir dir_;
  test::ScopedEnv data_{"HARBIX_DATA_DIR", (dir_ / "keys").string()};
  std::filesystem::path old_cwd_;
  app::ui::Myframe* frame = nullptr;
  vdi_panel* view = nullptr;
};

struct Kind {
  const char* name;
  int choice;
  bool docker;
  const char* user_var;  // the console session's account
  const char* port_var;
};

TEST_F(VdiUi, ConnectByEitherKindReachesARootShellOnTheControllerAndFillsTheServerPage) {
  const Kind kinds[] = {{"docker底层", 0, true, nullptr, "LAB_DOCKER_PORT"},
                        {"传统底层", 1, false, "LAB_VDI_USER", "LAB_SSH_PORT"}};
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    DialogWatch dialogs;
    EXPECT_EQ(view->popup->ch_hostType->GetString(k.choice), u8(k.name));
    connect(env()["LAB_CONTROLLER"], k.choice);
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.shown.front();
    EXPECT_EQ(app::globals.is_docker.load(), k.docker);
    ASSERT_TRUE(wait_until([&] { return vdi_shown() && !view->server_panel->refreshing(); }, 20s));
    EXPECT_FALSE(view->popup->IsShown()) << "the popup hides after a connect";
    EXPECT_TRUE(view->popup->bt_connect->IsEnabled());
    EXPECT_FALSE(view->popup->ai->IsShown());
    EXPECT_EQ(view->vdi_conn->username.get(), k.user_var ? env()[k.user_var] : "root");
    EXPECT_EQ(view->vdi_conn->port.value(), env().port(k.port_var));
    EXPECT_EQ(wxString::FromUTF8(view->vdi_conn->server_recv("id -u")).Trim(), "0") << "a root shell";
    EXPECT_EQ(wxString::FromUTF8(view->vdi_conn->server_recv("hostname")).Trim(), wxString::FromUTF8(env()["LAB_CONTROLLER_NAME"]));
    EXPECT_GT(view->server_panel->ulc->row_count(), 0) << "the server page was refreshed";
    EXPECT_EQ(view->lb->GetSelection(), 0);
    if (const char* shots = std::getenv("HARBIX_SHOTS"); shots && k.docker) {
      gui::settle(frame);
      gui::save_png(frame, std::filesystem::path(shots) / "vdi-server.png");
    }

    // "刷新" refreshes the current page; "断开连接" closes both connections.
    gui::click(frame->menubarPnl->bt_vdi_refresh, wxPoint(20, 20));
    EXPECT_TRUE(wait_until([&] { return !view->server_panel->refreshing(); }, 10s));
    gui::click(frame->menubarPnl->bt_vdi_disconnect, wxPoint(20, 20));
    EXPECT_TRUE(wait_until([&] { return ssh_shown() && !view->vdi_db->connected(); }, 10s));
    EXPECT_FALSE(view->vdi_conn->linkok());
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.shown.front();
  }
}

TEST_F(VdiUi, ConnectWhileConnectedSaysSoAndKeepsTheSession) {
  connect(env()["LAB_CONTROLLER"], 0);
  ASSERT_TRUE(wait_until([&] { return vdi_shown(); }, 20s));
  const auto shell = view->vdi_conn->channel.get();
  view->popup->Show();  // as "云桌面" would not: it goes straight to the view while connected
  gui::settle(view->popup);
  DialogWatch dialogs;
  gui::click(view->popup->bt_connect, wxPoint(10, 10));
  ASSERT_TRUE(wait_until([&] { return !dialogs.shown.empty(); }, 5s));
  EXPECT_EQ(dialogs.shown, std::vector<wxString>{u8("提示|已经连接到服务器，请先关闭当前连接")});
  EXPECT_FALSE(view->popup->IsShown());
  EXPECT_EQ(view->vdi_conn->channel.get(), shell) << "no second login";
  EXPECT_TRUE(view->vdi_conn->linkok());
}

TEST_F(VdiUi, DatabaseThatAcceptsWhileSshFailsLeavesSshModeWithTheError) {
  // A stand-in controller with the database and no SSH server at all.
  test::HostRelay db("127.0.0.61", 3306, env()["LAB_MYSQL_HOST"], env().port("LAB_MYSQL_PORT"));
  DialogWatch dialogs;
  connect("127.0.0.61", 0);
  ASSERT_TRUE(wait_until([&] { return !dialogs.shown.empty(); }, 20s));
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_TRUE(dialogs.shown[0].StartsWith(u8("错误|"))) << dialogs.shown[0];
  EXPECT_GT(dialogs.shown[0].size(), 4u) << "with the SSH layer's text";
  EXPECT_TRUE(view->vdi_db->connected()) << "the database step ran first and succeeded";
  EXPECT_TRUE(ssh_shown());
  EXPECT_TRUE(view->popup->bt_connect->IsEnabled());
  EXPECT_FALSE(view->popup->ai->IsShown());

  // Nothing listens at all: the database step fails and the SSH login is never tried.
  connect("127.0.0.62", 0);
  ASSERT_TRUE(wait_until([&] { return dialogs.shown.size() == 2; }, 20s));
  EXPECT_TRUE(dialogs.shown[1].Contains("127.0.0.62")) << dialogs.shown[1];
  EXPECT_TRUE(view->popup->bt_connect->IsEnabled());
  EXPECT_TRUE(ssh_shown());
}

TEST_F(VdiUi, PageChangeAfterTheDatabaseWentAwayReturnsToTheWorkspaceOnce) {
  test::HostRelay db("127.0.0.63", 3306, env()["LAB_MYSQL_HOST"], env().port("LAB_MYSQL_PORT"));
  test::HostRelay ssh("127.0.0.63", env().port("LAB_DOCKER_PORT"), env()["LAB_CONTROLLER"],
                      env().port("LAB_DOCKER_PORT"));
  connect("127.0.0.63", 0);
  ASSERT_TRUE(wait_until([&] { return vdi_shown() && !view->server_panel->refreshing(); }, 20s));

  // A page change with the database there: the page is refreshed, the view stays.
  DialogWatch dialogs;
  gui::click(view->lb->strip, view->lb->tab_rect(1).GetPosition() + wxPoint(10, 10));
  EXPECT_TRUE(wait_until([&] { return view->lb->GetSelection() == 1; }, 5s));
  gui::settle();
  std::this_thread::sleep_for(300ms);
  gui::settle();
  EXPECT_TRUE(vdi_shown());
  EXPECT_TRUE(dialogs.shown.empty());

  db.down();
  // Two changes in a row before either check has ended, both failing: one message.
  view->lb->SetSelection(2);
  view->lb->SetSelection(0);
  ASSERT_TRUE(wait_until([&] { return !dialogs.shown.empty(); }, 20s));
  wait_until([] { return false; }, 2s);
  EXPECT_EQ(dialogs.shown, std::vector<wxString>{u8("信息|数据库连接已断开，请重新连接服务器")});
  EXPECT_TRUE(ssh_shown());
  EXPECT_FALSE(view->vdi_conn->linkok()) << "the console session is closed";
  EXPECT_FALSE(view->vdi_db->connected());
}

TEST_F(VdiUi, PopupStaysWhileItsFieldsHaveTheFocusAndHidesOnAClickIntoTheMainWindow) {
  WindowManager wm;
  std::this_thread::sleep_for(500ms);
  gui::click(frame->menubarPnl->bt_vdi, wxPoint(20, 20));
  ASSERT_TRUE(wait_until([&] { return view->popup->IsShown(); }, 5s));
  // Away from the form's fields, so that the click below lands on the main window.
  view->popup->Move(frame->GetScreenPosition() + wxPoint(500, 450));
  wxTextCtrl* address = view->popup->tc_server->tc;
  ASSERT_TRUE(wait_until([&] {
    gui::click(address, wxPoint(10, 10));
    return wxWindow::FindFocus() == address;
  }, 10s));
  view->popup->ch_hostType->SetFocus();  // the drop-down takes the focus from the address
  ASSERT_TRUE(wait_until([&] { return wxWindow::FindFocus() == view->popup->ch_hostType; }, 5s));
  gui::settle();
  EXPECT_TRUE(view->popup->IsShown()) << "address field to drop-down keeps the popup";

  auto* workspace = dynamic_cast<workspace::ui::ssh_panel*>(frame->mainPnl->panel_ssh);
  ASSERT_NE(workspace, nullptr);
  wxWindow* field = workspace->in_host->tc;
  gui::click(field, wxPoint(10, 10));
  EXPECT_TRUE(wait_until([&] { return !view->popup->IsShown(); }, 10s)) << "a click into the main window hides it";
}

TEST_F(VdiUi, GuardedActionRunsAfterTheCheckAndReportsItsFailure) {
  view->vdi_db->set_host(env()["LAB_MYSQL_HOST"]);
  DialogWatch dialogs;
  std::optional<std::int64_t> count;
  std::optional<bool> failed = false;
  std::thread([&] {
    count = view->db_operation([&] { return std::int64_t(view->vdi_db->get_images().size()); });
    failed = view->db_operation([] { throw std::runtime_error("boom"); });
  }).join();
  ASSERT_TRUE(count);
  EXPECT_GT(*count, 0);
  EXPECT_FALSE(failed) << "a failed action gives nothing";
  ASSERT_TRUE(wait_until([&] { return !dialogs.shown.empty(); }, 5s));
  EXPECT_EQ(dialogs.shown, std::vector<wxString>{u8("信息|操作失败: boom")});
  EXPECT_TRUE(ssh_shown()) << "the view does not change";

  // A database that cannot be reached: the action never runs.
  view->vdi_db->set_host("127.0.0.64");
  bool ran = false;
  std::thread([&] { failed = view->db_operation([&] { ran = true; }); }).join();
  EXPECT_FALSE(ran);
  EXPECT_FALSE(failed);
  ASSERT_TRUE(wait_until([&] { return dialogs.shown.size() == 2; }, 10s));
  EXPECT_EQ(dialogs.shown[1], u8("信息|数据库连接已断开，请重新连接服务器"));
}

int lab(const std::string& args) {
  return std::system((std::string(HARBIX_SOURCE_DIR) + "/scripts/lab " + args + " >/dev/null").c_str());
}

struct NodeCase {
  const char* fixture;
  bool docker;
  bool controller_row;  // the controller listed on its own (only a controller in the node set)
};

// What a row shows and the account of its session: "ip|name|uuid|task user@port".
std::vector<std::string> server_rows(const vdi_server_panel& page) {
  std::vector<std::string> rows;
  for (long i = 0; i < page.ulc->row_count(); ++i) {
    std::string line;
    for (unsigned c = 0; c < 4; ++c) line += std::string(page.ulc->GetItemText(i, c).utf8_str()) + (c < 3 ? "|" : "");
    const auto s = std::any_cast<Session>(page.row_buttons.at(std::size_t(i))->GetData());
    line += " " + s->username.get() + "@" + s->port.text() + (s->password.get().empty() ? " nopwd" : "");
    EXPECT_EQ(s->host.get(), std::string(page.ulc->GetItemText(i, 0).utf8_str()));
    EXPECT_EQ(s->idx.get(), std::optional<int>(int(i))) << "the session knows its row";
    rows.push_back(line);
  }
  return rows;
}

TEST_F(VdiUi, ServerPageListsEachNodeOnceInAddressOrderWithItsAccount) {
  const std::string before = env()["LAB_FIXTURE"].empty() ? "A" : env()["LAB_FIXTURE"];
  struct PutBack {
    std::string fixture;
    ~PutBack() { lab("fixture " + fixture); }
  } put_back{before};
  const std::string ctl = env()["LAB_CONTROLLER"], vdi = env()["LAB_VDI_USER"];
  const std::string docker_port = env()["LAB_DOCKER_PORT"];
  auto node = [&](const char* addr, const char* name, const char* uuid, const std::string& account) {
    return env()[addr] + "|" + env()[name] + "|" + uuid + "|" + "无 " + account;
  };
  const NodeCase cases[] = {{"A", true, false}, {"A", false, false}, {"B", true, true}, {"B", false, true}};
  vdi_server_panel* page = view->server_panel;
  for (const NodeCase& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + (c.docker ? " docker" : " traditional"));
    ASSERT_EQ(lab(std::string("fixture ") + c.fixture), 0);
    app::globals.is_docker = c.docker;
    view->vdi_db->set_host(env()["LAB_MYSQL_HOST"]);
    {
      app::GuiWaitAllowed set_up;  // the test's own connection; the page reads on its worker
      view->vdi_db->connect();
    }
    page->refresh();
    ASSERT_TRUE(wait_until([&] { return !page->refreshing(); }, 20s));
    const std::string compute = c.docker ? "root@" + docker_port : vdi + "@22";
    std::vector<std::string> want;
    if (c.controller_row) want.push_back(node("LAB_CONTROLLER", "LAB_CONTROLLER_NAME", "0b3e5a7c-9d1f-4e2a-8b4c-6d8e0f2a4c10", vdi + "@22"));
    std::vector<std::string> computes;
    if (!c.controller_row)
      computes.push_back(node("LAB_CONTROLLER", "LAB_CONTROLLER_NAME", "0b3e5a7c-9d1f-4e2a-8b4c-6d8e0f2a4c10", compute));
    computes.push_back(node("LAB_COMPUTE1", "LAB_COMPUTE1_NAME", "1c4f6b8d-ae20-4f3b-9c5d-7e9f1a3b5d11", compute));
    computes.push_back(node("LAB_COMPUTE2", "LAB_COMPUTE2_NAME", "2d5a7c9e-bf31-4a4c-8d6e-8f0a2b4c6e12", compute));
    computes.push_back(node("LAB_COMPUTE3", "LAB_COMPUTE3_NAME", "3e6b8daf-c042-4b5d-9e7f-9a1b3c5d7f13", compute));
    std::sort(computes.begin(), computes.end());
    want.insert(want.end(), computes.begin(), computes.end());
    EXPECT_EQ(server_rows(*page), want);
    EXPECT_EQ(page->console_is_compute, std::optional<bool>(!c.controller_row));
    const std::vector<Session> all = page->get_all_servers_conn();
    ASSERT_EQ(all.size(), want.size());
    if (c.controller_row) {
      EXPECT_EQ(all.front(), page->console_conn);
    }
    EXPECT_EQ(page->compute_conn_dic.size(), computes.size());
    (void)ctl;
  }
}

TEST_F(VdiUi, NodeTerminalWindowLoadsTheTerminalPageOfTheRowsSession) {
  const workspace::TerminalServer server{std::stoi(env()["LAB_WSSH_PORT"]), "key-of-this-run"};
  workspace::set_terminal_server(server);
  auto session = std::make_shared<ssh::sshClient>(env()["LAB_COMPUTE1"], 2222, "root", "p&w=d", 1);
  view->server_panel->_conn_on_btmore = session;
  const auto before = wxTopLevelWindows.size();
  view->server_panel->on_menu(vdi_server_panel::kConsole);
  gui::settle();
  ASSERT_EQ(wxTopLevelWindows.size(), before + 1);
  auto* window = dynamic_cast<wxFrame*>(wxTopLevelWindows.GetLast()->GetData());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->GetTitle(), wxString::FromUTF8("connect to " + env()["LAB_COMPUTE1"]));
  EXPECT_EQ(window->GetSize(), wxSize(800, 600));
  EXPECT_EQ(window->GetParent(), nullptr);
  server_shell_panel* shell = nullptr;
  for (wxWindow* child : window->GetChildren())
    if (auto* p = dynamic_cast<server_shell_panel*>(child)) shell = p;
  ASSERT_NE(shell, nullptr);
  EXPECT_EQ(shell->conn, session);
  EXPECT_EQ(shell->url(),
            wxString::FromUTF8(workspace::terminal_url(server, env()["LAB_COMPUTE1"], "2222", "root", "p&w=d")));
  workspace::set_terminal_server(std::nullopt);
}

// Answers the first modal dialog of type D with `answer` (after `fill` ran on it).
template <class D>
class ModalAnswer : public wxTimer {
 public:
  ModalAnswer(std::function<void(D&)> fill, int answer = wxID_OK) : fill_(std::move(fill)), answer_(answer) {
    Start(20);
  }
  void Notify() override {
    for (wxWindow* w : wxTopLevelWindows)
      if (auto* d = dynamic_cast<D*>(w); d && d->IsModal()) {
        fill_(*d);
        d->EndModal(answer_);
        ++answered;
      }
  }
  int answered = 0;

 private:
  std::function<void(D&)> fill_;
  int answer_;
};

std::unique_ptr<vdi_db> lab_db() {
  vdi_db::Account account;
  account.password = [] { return env()["LAB_MYSQL_PWD"]; };
  auto db = std::make_unique<vdi_db>(account);
  db->set_host(env()["LAB_MYSQL_HOST"]);
  db->connect();
  return db;
}

std::string one_cell(vdi_db& db, std::string_view statement, const std::string& value) {
  db.rollback();  // ends the read snapshot: the next statement sees what was committed since
  Rows rows = db.cmd(statement, {value});
  return rows.empty() ? "(none)" : cell_text(rows[0][0]);
}

struct MaskCase {
  const char* subnet;
  const char* mask;
  const char* stored;   // the CIDR both tables hold afterwards
  const char* message;  // what the page says
};

TEST_F(VdiUi, NetworkPageChangesTheMaskInBothTablesOrRefusesIt) {
  const std::map<std::string, std::pair<std::string, std::string>> subnets = {
      {"data-net-a", {"5e6f7a8b-0001-4c2d-9e3f-4a5b6c7d8e01", "10.0.0.0/24"}},
      {"data-net-b", {"5e6f7a8b-0002-4c2d-9e3f-4a5b6c7d8e02", "10.1.2.0/24"}},
      {"冻结网络", {"5e6f7a8b-0004-4c2d-9e3f-4a5b6c7d8e04", "10.3.0.0/24"}}};
  const MaskCase cases[] = {
      {"data-net-a", "255.255.0.0", "10.0.0.0/16", "修改成功"},
      {"data-net-b", "255.255.0.0", "10.1.2.0/16", "修改成功"},
      {"data-net-a", "255.0.255.0", "10.0.0.0/24", "子网掩码无效"},
      {"data-net-a", "0.0.0.0", "10.0.0.0/24", "子网掩码无效"},
      {"data-net-a", "255.255.255.255", "10.0.0.0/32", "修改成功"},
      // neutron refuses this one: the platform's table is rolled back too
      {"冻结网络", "255.255.0.0", "10.3.0.0/24", "lab: neutron refuses changes of this subnet"},
  };
  auto check = lab_db();
  vdi_network_panel* page = view->network_panel;
  view->vdi_db->set_host(env()["LAB_MYSQL_HOST"]);
  view->vdi_db->connect();
  frame->mainPnl->SwitchToVDI();
  view->lb->SetSelection(3);
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(std::string(c.subnet) + " " + c.mask);
    const auto& [uuid, before] = subnets.at(c.subnet);
    page->refresh();
    ASSERT_TRUE(wait_until([&] { return !page->busy(); }, 20s));
    ASSERT_EQ(page->list->GetItemCount(), 3);
    long row = -1;
    for (long i = 0; i < page->list->GetItemCount(); ++i)
      if (page->list->GetItemText(i, 1) == wxString::FromUTF8(c.subnet)) row = i;
    ASSERT_GE(row, 0);
    EXPECT_EQ(page->list->GetItemText(row, 2), wxString::FromUTF8(before));
    if (const char* shots = std::getenv("HARBIX_SHOTS"); shots && &c == &cases[0]) {
      gui::settle(frame);
      gui::save_png(frame, std::filesystem::path(shots) / "vdi-network.png");
    }
    page->list->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                             wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    gui::settle();
    page->list->item = row;
    wxString title;
    ModalAnswer<vdi_chSubnet> answer([&](vdi_chSubnet& d) {
      title = d.GetTitle();
      d.mask->SetValue(c.mask);
    });
    DialogWatch dialogs;
    page->on_change_subnet();
    ASSERT_TRUE(wait_until([&] { return !page->busy() && !dialogs.shown.empty(); }, 20s));
    EXPECT_EQ(title, u8("修改子网掩码"));
    EXPECT_EQ(dialogs.shown, std::vector<wxString>{u8("信息|") + u8(c.message)});
    EXPECT_EQ(one_cell(*check, "select cidr from brann_console.subnets where uuid=?", uuid), c.stored);
    EXPECT_EQ(one_cell(*check, "select cidr from neutron.subnets where id=?", uuid), c.stored);
    if (std::string(c.stored) != before) check->set_subnet_mask(uuid, c.stored, "255.255.255.0");  // put back
  }
}

template <class List>
std::vector<std::string> list_rows(const List& list) {
  std::vector<std::string> rows;
  for (long i = 0; i < list.GetItemCount(); ++i) {
    std::string line;
    for (int c = 0; c < list.GetColumnCount(); ++c)
      line += (c ? "|" : "") + std::string(list.GetItemText(i, c).utf8_str());
    rows.push_back(line);
  }
  return rows;
}

template <class List>
long row_of(const List& list, int col, const std::string& text) {
  for (long i = 0; i < list.GetItemCount(); ++i)
    if (list.GetItemText(i, col) == wxString::FromUTF8(text)) return i;
  return -1;
}

template <class List>
void select_row(List& list, long row) {
  list.SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  list.item = row;
}

TEST_F(VdiUi, TemplatePageShowsTypesInstanceAndBaseVolumesAndResetsAStatus) {
  vdi_image_panel* page = view->image_panel;
  view->vdi_db->set_host(env()["LAB_MYSQL_HOST"]);
  view->vdi_db->connect();
  frame->mainPnl->SwitchToVDI();
  view->lb->SetSelection(1);
  page->refresh();
  ASSERT_TRUE(wait_until([&] { return !page->busy(); }, 20s));
  EXPECT_EQ(list_rows(*page->image_list),
            (std::vector<std::string>{"1|win10-edu|教学|x86", "2|win7-personal|个人|x86", "3|uos-lab|3|arm",
                                      "4|win10-sysdesk|系统桌面|x86", "5|kylin-edu|教学|arm",
                                      "8|win10-o'neil|个人|x86", "9|麒麟'教学版|教学|arm"}));

  // Template 1: its desktop has a data disk; template 2: none, so only the system list fills.
  struct Pick {
    const char* id;
    bool data_disk;
  };
  for (const Pick& p : {Pick{"1", true}, Pick{"2", false}}) {
    SCOPED_TRACE(p.id);
    DialogWatch dialogs;
    select_row(*page->image_list, row_of(*page->image_list, 0, p.id));
    ASSERT_TRUE(wait_until([&] { return !page->busy() && !page->inst->instances.empty(); }, 20s));
    EXPECT_TRUE(dialogs.shown.empty());
    ASSERT_EQ(page->inst->instances.size(), 1u);
    EXPECT_EQ(page->inst->fields[1]->GetValue(), wxString::FromUTF8(page->inst->instances[0].uuid))
        << "the instance is shown at once";
    EXPECT_GT(page->sys_list->GetItemCount(), 0);
    for (long i = 0; i < page->sys_list->GetItemCount(); ++i)
      EXPECT_FALSE(page->sys_list->GetItemText(i, 0).Contains("@")) << "the node name only";
    EXPECT_EQ(page->data_list->GetItemCount() > 0, p.data_disk) << page->inst->instances[0].data_image;
    if (const char* shots = std::getenv("HARBIX_SHOTS"); shots && p.data_disk) {
      gui::settle(frame);
      gui::save_png(frame, std::filesystem::path(shots) / "vdi-image.png");
    }
  }
  {
    DialogWatch dialogs;  // template 3 has no "vnc" desktop
    select_row(*page->image_list, row_of(*page->image_list, 0, "3"));
    ASSERT_TRUE(wait_until([&] { return !page->busy() && !dialogs.shown.empty(); }, 20s));
    EXPECT_EQ(dialogs.shown, std::vector<wxString>{u8("信息|error: no data")});
    EXPECT_TRUE(page->inst->instances.empty());
    EXPECT_TRUE(page->inst->choice->IsEmpty());
  }

  // "重置状态" matches the name with its quote literally and touches no other template.
  auto check = lab_db();
  const std::string oneil = "win10-o'neil", other = "麒麟'教学版";
  const std::string was_oneil = one_cell(*check, "select status from brann_console.images where name=?", oneil);
  const std::string was_other = one_cell(*check, "select status from brann_console.images where name=?", other);
  check->write_action([&] {
    check->cmd("update brann_console.images set status='error' where name=?", {oneil});
    check->cmd("update brann_console.images set status='error' where name=?", {other});
  });
  DialogWatch dialogs;
  select_row(*page->image_list, row_of(*page->image_list, 1, oneil));
  wait_until([&] { return !page->busy(); }, 20s);
  dialogs.shown.clear();
  page->on_reset_status();
  ASSERT_TRUE(wait_until([&] { return !page->busy() && dialogs.shown.size() == 2; }, 20s));
  EXPECT_EQ(dialogs.shown, (std::vector<wxString>{u8("注意|是否要重置数据库模板状态？"), u8("信息|重置成功！")}));
  EXPECT_EQ(one_cell(*check, "select status from brann_console.images where name=?", oneil), "alive");
  EXPECT_EQ(one_cell(*check, "select status from brann_console.images where name=?", other), "error");
  check->write_action([&] {
    check->cmd("update brann_console.images set status=? where name=?", {was_oneil, oneil});
    check->cmd("update brann_console.images set status=? where name=?", {was_other, other});
  });
}

std::string passwords(vdi_db& db, const std::string& user) {
  return one_cell(db, "select password from brann_console.user_edu where name=? and deleted=0", user) + "/" +
         one_cell(db, "select password from vemu.vemu_user where account=? and deleted=0", user);
}

// The rows named in column 1 clicked with the pointer, the first plainly, the rest with Ctrl.
// (No selection cannot be had with the rows' menu: the right click selects its row.)
template <class List>
void click_rows(List& list, const std::vector<std::string>& names) {
  bool first = true;
  for (const std::string& n : names) {
    const long row = row_of(list, 1, n);
    ASSERT_GE(row, 0) << n;
    wxRect rect;
    list.GetItemRect(row, rect);
    if (!first) wxUIActionSimulator().KeyDown(WXK_CONTROL);
    gui::click(&list, wxPoint(rect.x + 20, rect.y + rect.height / 2));
    if (!first) wxUIActionSimulator().KeyUp(WXK_CONTROL);
    first = false;
  }
  gui::settle();
}

// The context menu of a list on its first selected row, and its `item`-th entry.
template <class List>
void row_menu(List& list, int item) {
  const long row = list.GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  ASSERT_GE(row, 0);
  gui::right_click_row(&list, row, item);
}

// The big lists' search: any column, whatever the case of the letters (not only ASCII ones),
// never across two columns, and the list shows the rows' texts as they came.
class VirtualListSearch : public gui::GuiTest {};

TEST_F(VirtualListSearch, MatchesAnyColumnWhateverTheCaseAndNeverAcrossColumns) {
  auto* list = new virtual_list(panel, {"id", u8("用户名"), u8("姓名")});
  sizer->Add(list->search_ctrl, 0, wxEXPAND);
  sizer->Add(list, 1, wxEXPAND);
  show();
  ListRows rows(3);
  const std::vector<std::vector<std::string_view>> table = {
      {"1", "lg00001", "学生00001"}, {"2", "Ärger", "ПРИВЕТ"}, {"3", "O'Brien", "\xff raw"}, {"41", "x", ""}};
  for (const auto& r : table) rows.add(r);
  list->set_rows(std::move(rows));
  struct Case {
    const char* search;
    std::vector<std::string> ids;
  } const cases[] = {
      {"", {"1", "2", "3", "41"}}, {"LG0", {"1"}},  {"学生", {"1"}},  {"äR", {"2"}},   {"привет", {"2"}},
      {"o'b", {"3"}},              {"1lg", {}},     {"4", {"41"}},    {"1", {"1", "41"}},
  };
  for (const auto& c : cases) {
    // What the field sends when its text changes.
    list->search_ctrl->SetValue(u8(c.search));
    std::vector<std::string> ids;
    for (long i = 0; i < list->GetItemCount(); ++i) ids.emplace_back(list->GetItemText(i, 0).utf8_str());
    EXPECT_EQ(ids, c.ids) << c.search;
  }
  list->search_ctrl->SetValue("");
  EXPECT_EQ(list->GetItemText(1, 1), u8("Ärger"));
  EXPECT_EQ(list->GetItemText(1, 2), u8("ПРИВЕТ"));
  EXPECT_EQ(list->GetItemText(0, 2), u8("学生00001"));
}

TEST_F(VdiUi, DesktopPageListsUsersOrScenesResetsPasswordsAndMovesAScene) {
  vdi_vm_panel* page = view->vm_panel;
  view->vdi_db->set_host(env()["LAB_MYSQL_HOST"]);
  view->vdi_db->connect();
  frame->mainPnl->SwitchToVDI();
  gui::settle(frame);
  gui::click(view->lb->strip, view->lb->tab_rect(2).GetPosition() + wxPoint(10, 10));
  ASSERT_TRUE(wait_until([&] { return view->lb->GetSelection() == 2 && !page->busy(); }, 10s));
  EXPECT_FALSE(page->user_list->IsShown()) << "no list before a choice";
  EXPECT_FALSE(page->scene_list->IsShown());
  EXPECT_EQ(page->user_list->GetItemCount() + page->scene_list->GetItemCount(), 0);

  gui::click(page->radio->radios[0], wxPoint(5, 5));
  ASSERT_TRUE(wait_until([&] { return !page->busy() && page->user_list->GetItemCount() > 0; }, 20s));
  EXPECT_EQ(page->list_panel->title->GetLabel(), u8("用户列表"));
  EXPECT_TRUE(page->user_list->IsShown());
  EXPECT_FALSE(page->scene_list->IsShown());
  EXPECT_EQ(list_rows(*page->user_list),
            (std::vector<std::string>{"8|vemu-locked|锁定用户", "7|陈'明|陈明", "6|zhaoliu|赵六", "4|o'brien|O'Brien",
                                      "2|lisi|李四", "1|zhangsan|张三"}));
  gui::type_into(page->user_list->search_ctrl, "O'B");  // any column, case-insensitive
  EXPECT_EQ(list_rows(*page->user_list), std::vector<std::string>{"4|o'brien|O'Brien"});
  gui::type_into(page->user_list->search_ctrl, "");
  EXPECT_EQ(page->user_list->GetItemCount(), 6);
  click_rows(*page->user_list, {"zhangsan"});
  ASSERT_TRUE(wait_until([&] { return !page->busy() && page->inst->instances.size() == 2; }, 20s));
  EXPECT_EQ(page->inst->fields[0]->GetValue(), wxString::FromUTF8(page->inst->instances[0].name)) << "first shown";
  if (const char* shots = std::getenv("HARBIX_SHOTS")) {
    gui::settle(frame);
    gui::save_png(frame, std::filesystem::path(shots) / "vdi-vm.png");
  }

  auto check = lab_db();
  const std::vector<std::string> all = {"zhangsan", "lisi", "o'brien", "zhaoliu", "陈'明"};
  std::map<std::string, std::string> before;
  for (const auto& u : all) before[u] = passwords(*check, u);
  const std::string hash = env()["LAB_RESET_PWD_HASH"];
  struct Reset {
    std::vector<std::string> users;
    bool configured;
    std::vector<const char*> said;
    std::vector<std::string> changed;
    std::string bad_hash = {};
  };
  const Reset resets[] = {
      {{"zhangsan"}, false, {"信息|未配置重置密码，请先在设置中填写重置密码"}, {}},
      // a hash the platform would not take: said before the question, nothing sent
      {{"zhangsan"}, true, {"信息|重置密码哈希须为32位小写十六进制字符，请先在设置中修改"}, {}, "47F001E05B9905FB"},
      {{"zhangsan", "lisi", "o'brien"}, true,
       {"注意|是否要将选中的 3 个用户密码重置为Lab-re5et.Pw?", "信息|重置成功！"}, {"zhangsan", "lisi", "o'brien"}},
      // vemu refuses the second user: the whole batch is rolled back
      {{"陈'明", "vemu-locked"}, true,
       {"注意|是否要将选中的 2 个用户密码重置为Lab-re5et.Pw?", "信息|lab: vemu refuses changes of this account"}, {}},
  };
  for (const Reset& r : resets) {
    SCOPED_TRACE(r.users.empty() ? "none" : r.users.front());
    app::globals.reset_pwd = r.configured ? env()["LAB_RESET_PWD"] : "";
    app::globals.reset_pwd_hash = !r.configured ? "" : r.bad_hash.empty() ? hash : r.bad_hash;
    click_rows(*page->user_list, r.users);
    wait_until([&] { return !page->busy(); }, 20s);
    DialogWatch dialogs;
    row_menu(*page->user_list, 1);
    ASSERT_TRUE(wait_until([&] { return !page->busy() && dialogs.shown.size() == r.said.size(); }, 20s));
    std::vector<wxString> said;
    for (const char* t : r.said) said.push_back(u8(t));
    EXPECT_EQ(dialogs.shown, said);
    for (const auto& u : all) {
      const bool changed = std::find(r.changed.begin(), r.changed.end(), u) != r.changed.end();
      EXPECT_EQ(passwords(*check, u), changed ? hash + "/" + hash : before[u]) << u;
    }
    check->write_action([&] {  // put back
      for (const auto& u : all) {
        const auto slash = before[u].find('/');
        check->cmd("update brann_console.user_edu set password=? where name=? and deleted=0",
                   {before[u].substr(0, slash), u});
        check->cmd("update vemu.vemu_user set password=? where account=? and deleted=0",
                   {before[u].substr(slash + 1), u});
      }
    });
  }

  gui::click(page->radio->radios[1], wxPoint(5, 5));
  ASSERT_TRUE(wait_until([&] { return !page->busy() && page->scene_list->GetItemCount() > 0; }, 20s));
  EXPECT_EQ(page->list_panel->title->GetLabel(), u8("场景列表"));
  EXPECT_FALSE(page->user_list->IsShown());
  EXPECT_EQ(list_rows(*page->scene_list),
            (std::vector<std::string>{"5|305'实训|305实验室", "2|软件实训|202机房", "1|计算机一班|101教室"}));
  click_rows(*page->scene_list, {"软件实训"});
  wait_until([&] { return !page->busy(); }, 20s);
  std::vector<wxString> offered;
  ModalAnswer<vdi_chClass> answer([&](vdi_chClass& d) {
    for (unsigned i = 0; i < d.choice->choice->GetCount(); ++i) offered.push_back(d.choice->choice->GetString(i));
    d.choice->SetStringSelection(u8("101教室"));
  });
  DialogWatch dialogs;
  row_menu(*page->scene_list, 1);
  ASSERT_TRUE(wait_until([&] { return !page->busy() && !dialogs.shown.empty(); }, 20s));
  EXPECT_EQ(dialogs.shown, std::vector<wxString>{u8("信息|修改成功！")});
  EXPECT_EQ(offered, (std::vector<wxString>{u8("101教室"), u8("202机房"), u8("305实验室")}));
  gui::click(view->lb->strip, view->lb->tab_rect(1).GetPosition() + wxPoint(10, 10));
  gui::click(view->lb->strip, view->lb->tab_rect(2).GetPosition() + wxPoint(10, 10));
  ASSERT_TRUE(wait_until([&] { return !page->busy() && page->scene_list->GetItemCount() > 0; }, 20s));
  EXPECT_EQ(page->scene_list->GetItemText(row_of(*page->scene_list, 1, "软件实训"), 2), u8("101教室"));
  check->set_scene_pool("软件实训", "202机房");  // put back
}

}  // namespace
}  // namespace harbix::vdi::ui
