// The instance inspector's actions through the real VDI view under Xvfb against the lab: the
// console of a desktop on the controller (twice, on the console session) and on a compute node
// (on a session of its own, closed afterwards), the XML and QEMU log viewers, and the ways an
// action fails, each ending in its message with the buttons back. Also the server page's node
// terminal window, checked in the program's web view, and the row menu's monitor and IPMI
// windows.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/activityindicator.h>
#include <wx/clipbrd.h>
#include <wx/frame.h>
#include <wx/generic/msgdlgg.h>
#include <wx/timer.h>
#include <wx/webview.h>

#include "app/globals.h"
#include "app/gui_thread.h"
#include "app/ui/MyMainPnl.h"
#include "app/ui/Myframe.h"
#include "app/validate.h"
#include "editor/ui/file_viewer.h"
#include "gui/harness.h"
#include "kit/mButton.h"
#include "monitor/ui/IPMIDialog.h"
#include "ssh/channel.h"
#include "ssh/lab_env.h"
#include "ssh/ssh_client.h"
#include "support/local_port.h"
#include "support/temp_dir.h"
#include "vdi/ui/server_shell_panel.h"
#include "vdi/ui/vdi_instance_panel.h"
#include "vdi/ui/vdi_panel.h"
#include "vdi/ui/vdi_server_panel.h"
#include "vdi/ui/vdi_vm_panel.h"
#include "vdi/vdi_db.h"
#include "workspace/ui/system_moniter.h"

namespace harbix::vdi::ui {
namespace {

using namespace std::chrono_literals;
using test::LabEnv;

const LabEnv& env() { return LabEnv::get(); }
wxString u8(const std::string& s) { return wxString::FromUTF8(s); }

// Desktops of the lab's fixture: one on the controller, one on the first compute node.
const std::string kOnController = "e741a0c3-6f5d-4249-b081-2d3e4f5a6b06";  // instance 6
const std::string kOnCompute = "3f6c1e2a-8b4d-4c71-9e0a-5d2b7f9c1a01";     // instance 1

// Answers every message dialog with OK and keeps "title|text" of each.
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

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = 40s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    gui::settle();
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// Reads the shell until `done` holds for what came, or the time is up.
bool read_shell(ssh::Channel& shell, const std::function<bool(const std::string&)>& done,
                std::chrono::seconds limit = 20s) {
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  while (!done(seen)) {
    std::optional<std::size_t> n = shell.read_until(buf, sizeof buf, deadline);
    if (!n || *n == 0) return false;
    seen.append(buf, *n);
  }
  return true;
}

std::string clipboard_text() {
  std::string text;
  if (wxTheClipboard->Open()) {
    wxTextDataObject data;
    if (wxTheClipboard->GetData(data)) text = data.GetText().utf8_string();
    wxTheClipboard->Close();
  }
  return text;
}

class VdiInspector : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    test::write_file("config.ini", "[ssh]\ntimeout = 5\nmax_thread = 4\n\n[deskora]\nwssh_port = " +
                                       std::to_string(test::free_local_port()) + "\n\n");
    frame = new app::ui::Myframe(true);
    frame->Show();
    gui::settle(frame);
    app::globals.timeout = 5;
    app::globals.vdi_mysql_pwd = env()["LAB_MYSQL_PWD"];
    app::globals.vdi_root_pwd = env()["LAB_ROOT_PWD"];
    app::globals.vdi_user = env()["LAB_VDI_USER"];
    app::globals.vdi_user_pwd = env()["LAB_VDI_USER_PWD"];
    app::globals.docker_port = env()["LAB_DOCKER_PORT"];
    app::globals.is_docker = true;
    view = dynamic_cast<vdi_panel*>(frame->mainPnl->panel_vdi);
    ASSERT_NE(view, nullptr);
    inst = view->vm_panel->inst;
    inst->open_browser = [this](const std::string& url) {
      opened.push_back(url);
      return true;
    };
    inst->make_node_session = [this](const std::string& address) {
      auto s = std::make_shared<ssh::sshClient>(node_redirect.empty() ? address : node_redirect);
      std::lock_guard lock(made_mutex);
      made.emplace_back(address, s);
      return s;
    };
  }
  void TearDown() override {
    if (view) {
      view->vdi_conn->close();
      view->vdi_db->disconnect();
    }
    for (wxWindow* w : wxTopLevelWindows) w->Close(true);
    gui::settle();
    for (wxWindow* w : wxTopLevelWindows) w->Destroy();
    gui::settle();
    std::filesystem::current_path(old_cwd_);
  }

  // The VDI view connected to the lab's controller as a container installation.
  void connect_view(bool docker = true) {
    app::globals.is_docker = docker;
    view->vdi_db->set_host(env()["LAB_MYSQL_HOST"]);
    view->vdi_db->connect();
    view->vdi_conn->host = env()["LAB_CONTROLLER"];
    view->vdi_conn->server_connect();
    // The connect returns once the administrator file is written: nova needs it whole.
    ASSERT_NE(view->vdi_conn->server_recv("cat /root/admin.src").find("OS_AUTH_URL"), std::string::npos);
    frame->mainPnl->SwitchToVDI();
    gui::settle(frame);
  }

  void show(const std::vector<std::string>& uuids) {
    inst->DeleteAllItems();
    for (const std::string& u : uuids) inst->addRow(view->vdi_db->get_inst_info(u));
  }
  void choose(int at) {
    inst->choice->SetSelection(at);
    wxCommandEvent e(wxEVT_CHOICE, inst->choice->GetId());
    e.SetInt(at);
    inst->choice->GetEventHandler()->ProcessEvent(e);
  }
  bool buttons_enabled() const {
    return inst->bt_console->IsEnabled() && inst->bt_xml->IsEnabled() && inst->bt_log->IsEnabled();
  }
  // Presses `button` as the user would and waits until the action has ended and said
  // `messages` things; the buttons are disabled while it runs and back afterwards.
  void press(kit::mButton* button, DialogWatch& dialogs, std::size_t messages = 1, std::chrono::seconds limit = 40s) {
    ASSERT_TRUE(buttons_enabled());
    wxCommandEvent e(wxEVT_BUTTON, button->GetId());
    e.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(e);
    EXPECT_FALSE(inst->bt_console->IsEnabled() || inst->bt_xml->IsEnabled() || inst->bt_log->IsEnabled())
        << "disabled while the action runs";
    EXPECT_TRUE(inst->ai->IsShown());
    ASSERT_TRUE(wait_until([&] { return !inst->running() && dialogs.shown.size() >= messages; }, limit));
    gui::settle();
    EXPECT_TRUE(buttons_enabled()) << "the buttons are back";
    EXPECT_FALSE(inst->ai->IsShown());
  }
  std::vector<std::pair<std::string, std::shared_ptr<ssh::sshClient>>> sessions_made() {
    std::lock_guard lock(made_mutex);
    return made;
  }

  test::TempDir dir_;
  test::ScopedEnv data_{"HARBIX_DATA_DIR", (dir_ / "keys").string()};
  std::filesystem::path old_cwd_;
  app::ui::Myframe* frame = nullptr;
  vdi_panel* view = nullptr;
  vdi_instance_panel* inst = nullptr;
  std::vector<std::string> opened;  // what the stand-in browser was given
  std::mutex made_mutex;
  std::vector<std::pair<std::string, std::shared_ptr<ssh::sshClient>>> made;  // node address, session
  std::string node_redirect;  // when set, node sessions go here instead (a node that is down)
};

TEST_F(VdiInspector, ThreeRecordsShowTheFirstAtOnceAndTheChosenOne) {
  view->vdi_db->set_host(env()["LAB_MYSQL_HOST"]);
  view->vdi_db->connect();
  show({kOnController, kOnCompute, "d6309fb2-5e4c-4138-af70-1c2d3e4f5a05"});
  ASSERT_EQ(inst->choice->GetCount(), 3u);
  EXPECT_EQ(inst->choice->GetSelection(), 0);
  EXPECT_EQ(inst->fields[0]->GetValue(), u8("class1-seat01"));
  EXPECT_EQ(inst->fields[1]->GetValue(), u8(kOnController));
  EXPECT_EQ(inst->fields[2]->GetValue(), u8(env()["LAB_CONTROLLER"]));
  choose(2);
  const auto values = inst->instances[2].values();
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(inst->fields[i]->GetValue(), u8(values[i])) << i;
  EXPECT_EQ(inst->fields[0]->GetValue(), u8("lisi-desk01"));
  EXPECT_TRUE(buttons_enabled());
}

struct Kind {
  const char* name;
  bool docker;
  const char* user;  // the node session's account, by the installation kind
  const char* port_var;
};

TEST_F(VdiInspector, ConsoleOnTheControllerTwiceKeepsItsSessionAndOnANodeClosesItsOwn) {
  const Kind kinds[] = {{"container", true, "root", "LAB_DOCKER_PORT"},
                        {"traditional", false, "LAB_VDI_USER", "LAB_SSH_PORT"}};
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    view->vdi_conn->close();
    opened.clear();
    {
      std::lock_guard lock(made_mutex);
      made.clear();
    }
    connect_view(k.docker);
    show({kOnController, kOnCompute});
    const auto console_shell = view->vdi_conn->channel.get();
    // The traditional installation's console answers with http: it is opened with https.
    const std::string url_start = "https://" + env()["LAB_CONTROLLER"] + ":6080/vnc_lite.html?token=";
    std::vector<std::string> passwords;
    for (int at : {0, 0, 1}) {
      SCOPED_TRACE(at);
      choose(at);
      DialogWatch dialogs;
      const std::size_t before = opened.size();
      press(inst->bt_console, dialogs);
      ASSERT_EQ(dialogs.shown.size(), 1u);
      const std::string password = clipboard_text();
      EXPECT_EQ(password.size(), 8u);
      EXPECT_EQ(dialogs.shown[0], u8("信息|VNC密码：" + password + "，已复制到剪切板"));
      ASSERT_EQ(opened.size(), before + 1) << "the URL went to the browser";
      EXPECT_TRUE(opened.back().starts_with(url_start)) << opened.back();
      EXPECT_TRUE(app::is_https_url_with_host(opened.back()));
      passwords.push_back(password);
    }
    EXPECT_EQ(passwords[0], passwords[1]) << "the same desktop twice";
    EXPECT_NE(passwords[1], passwords[2]);

    // The console session served the controller's desktop and stays open; the node's desktop
    // had a session of its own, logged in there and closed afterwards.
    EXPECT_TRUE(view->vdi_conn->linkok());
    EXPECT_EQ(view->vdi_conn->channel.get(), console_shell);
    const auto sessions = sessions_made();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].first, env()["LAB_COMPUTE1"]);
    EXPECT_EQ(sessions[0].second->host.get(), env()["LAB_COMPUTE1"]);
    EXPECT_EQ(sessions[0].second->username.get(), k.docker ? std::string("root") : env()[k.user]);
    EXPECT_EQ(sessions[0].second->port.text(), env()[k.port_var]);
    EXPECT_FALSE(sessions[0].second->linkok()) << "closed";
  }
}

TEST_F(VdiInspector, XmlAndLogOpenTheViewerTitledWithTheFullPathFromTheNodeThatRunsIt) {
  connect_view();
  show({kOnController, kOnCompute});
  struct Case {
    int at;
    kit::mButton* button;
    std::string title, content;
  };
  const Case cases[] = {
      {1, inst->bt_xml, "/etc/libvirt/qemu/instance-00000001.xml", "<uuid>" + kOnCompute + "</uuid>"},
      {1, inst->bt_log, "/var/log/libvirt/qemu/instance-00000001.log", "-uuid " + kOnCompute},
      {0, inst->bt_xml, "/etc/libvirt/qemu/instance-00000006.xml", "<uuid>" + kOnController + "</uuid>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    choose(c.at);
    DialogWatch dialogs;
    std::vector<wxWindow*> before(wxTopLevelWindows.begin(), wxTopLevelWindows.end());
    press(c.button, dialogs, 0);
    editor::ui::file_viewer* viewer = nullptr;
    ASSERT_TRUE(wait_until(
        [&] {
          for (wxWindow* w : wxTopLevelWindows)
            if (auto* v = dynamic_cast<editor::ui::file_viewer*>(w);
                v && std::find(before.begin(), before.end(), w) == before.end())
              viewer = v;
          return viewer != nullptr;
        },
        10s))
        << (dialogs.shown.empty() ? wxString("no message") : dialogs.shown.front());
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.shown.front();
    EXPECT_EQ(viewer->GetTitle(), u8(c.title));
    EXPECT_TRUE(viewer->IsShown());
    EXPECT_TRUE(viewer->stc->GetText().utf8_string().find(c.content) != std::string::npos)
        << viewer->stc->GetText().Left(300);
    if (const char* shots = std::getenv("HARBIX_SHOTS"); shots && &c == &cases[0]) {
      gui::settle(viewer);
      gui::save_png(viewer, std::filesystem::path(shots) / "vdi-xml-viewer.png");
    }
    viewer->Destroy();
    gui::settle();
  }
  EXPECT_TRUE(view->vdi_conn->linkok());
  for (const auto& [address, s] : sessions_made()) EXPECT_FALSE(s->linkok()) << address << " closed";
}

TEST_F(VdiInspector, EachFailureEndsInItsMessageWithTheButtonsBack) {
  connect_view();
  show({kOnController, kOnCompute});
  std::shared_ptr<ssh::Channel> shell = view->vdi_conn->channel.get();
  ASSERT_TRUE(shell);
  auto type = [&](const std::string& line) { shell->write(line + "\n"); };
  auto to_prompt = [&] { return read_shell(*shell, [](const std::string& s) { return s.ends_with(">>> "); }); };
  {
    // One good console first: the console session's interpreter runs from here on.
    DialogWatch dialogs;
    press(inst->bt_console, dialogs);
    ASSERT_EQ(opened.size(), 1u);
  }

  struct Failure {
    const char* name;
    int at;
    std::function<void()> arrange, put_back;
    std::regex said;
  };
  const std::string stray = "5f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0";
  const Failure failures[] = {
      // nova places the desktop on a host the database does not list as a compute node
      {"unknown host name", 0,
       [&] {
         view->vdi_db->write_action([&] {
           view->vdi_db->cmd(
               "insert into nova.instances (id, uuid, display_name, host, vm_state, created_at, deleted) "
               "values (990, ?, 'stray-desk', 'deskora-gone', 'active', '2026-12-01 10:00:00', 0)",
               {stray});
         });
         inst->DeleteAllItems();
         inst->addRow(InstInfo{"stray-desk", stray, "", "", "Null", "", "Null"});
       },
       [&] {
         view->vdi_db->write_action([&] { view->vdi_db->cmd("delete from nova.instances where uuid=?", {stray}); });
         show({kOnController, kOnCompute});
       },
       std::regex("信息\\|.*deskora-gone.*")},
      // the interpreter answers the console call with something else than a console
      {"bad reply", 0,
       [&] {
         type("c.compute.get_instance_vnc_console = lambda u: 'Traceback: no console for ' + u");
         ASSERT_TRUE(to_prompt());
       },
       [&] {
         type("del c.compute.get_instance_vnc_console");
         ASSERT_TRUE(to_prompt());
       },
       std::regex("信息\\|.+")},
      // the interpreter is busy and says nothing within the timeout
      {"silent node", 0,
       [&] {
         app::globals.timeout = 3;
         type("import time; time.sleep(8)");
       },
       [&] {
         app::globals.timeout = 5;
         // The sleep ends, then the typed "python" answers with a NameError and a prompt.
         ASSERT_TRUE(to_prompt());
       },
       std::regex("信息\\|.*3 秒.*")},
      // the node's SSH server never speaks
      {"node unreachable", 1, [&] { node_redirect = env()["LAB_REFUSED"]; }, [&] { node_redirect.clear(); },
       std::regex("信息\\|无法连接节点" + env()["LAB_COMPUTE1"])},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    f.arrange();
    choose(f.at);
    DialogWatch dialogs;
    const std::size_t before = opened.size();
    const auto start = std::chrono::steady_clock::now();
    press(inst->bt_console, dialogs);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_TRUE(std::regex_match(dialogs.shown[0].utf8_string(), f.said)) << dialogs.shown[0];
    EXPECT_EQ(opened.size(), before) << "nothing opened";
    f.put_back();
  }
  // And the console works again afterwards, on the same session.
  DialogWatch dialogs;
  choose(0);
  press(inst->bt_console, dialogs);
  EXPECT_EQ(opened.size(), 2u);
  EXPECT_TRUE(view->vdi_conn->linkok());
}

// The lines of a terminal page's screen, or nothing before it loaded.
std::vector<std::string> screen_of(wxWebView* web) {
  wxString text;
  const char* script =
      "(function(){var t=window.velnorTerminal;if(!t)return '';var b=t.buffer.active,o=[];"
      "for(var i=0;i<b.length;i++)o.push(b.getLine(i).translateToString(true));return o.join('\\n');})()";
  if (!web || !web->RunScript(script, &text)) return {};
  std::vector<std::string> lines;
  std::istringstream in(text.utf8_string());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(VdiInspector, NodeTerminalWindowGivesAWorkingTerminalInTheWebView) {
  auto session = std::make_shared<ssh::sshClient>(env()["LAB_COMPUTE1"], env().port("LAB_DOCKER_PORT"), "root",
                                                  env()["LAB_ROOT_PWD"], 1);
  view->server_panel->_conn_on_btmore = session;
  view->server_panel->on_menu(vdi_server_panel::kConsole);
  gui::settle();
  server_shell_panel* shell = nullptr;
  for (wxWindow* w : wxTopLevelWindows)
    for (wxWindow* child : w->GetChildren())
      if (auto* p = dynamic_cast<server_shell_panel*>(child)) shell = p;
  ASSERT_NE(shell, nullptr);
  std::vector<std::string> seen;
  ASSERT_TRUE(wait_until(
      [&] {
        static const std::regex root_prompt(R"(#\s*$)");
        seen = screen_of(shell->web);
        for (const auto& l : seen)
          if (std::regex_search(l, root_prompt)) return true;
        return false;
      },
      40s))
      << "a root prompt on the page; seen " << seen.size() << " lines: " << (seen.empty() ? "" : seen.front())
      << " | url " << shell->url().utf8_string().substr(0, 40) << " | page "
      << shell->web->GetCurrentURL().utf8_string().substr(0, 40);
  // Typed into the page as keystrokes: the node's shell runs it and the page shows the answer.
  shell->web->RunScript("window.velnorTerminal.paste('echo hx-$((6*7))-$(hostname)\\r')");
  const std::string want = "hx-42-" + env()["LAB_COMPUTE1_NAME"];
  std::vector<std::string> lines;
  EXPECT_TRUE(wait_until(
      [&] {
        lines = screen_of(shell->web);
        return std::find(lines.begin(), lines.end(), want) != lines.end();
      },
      30s))
      << (lines.empty() ? "(empty)" : lines.back());
}

template <class D>
class ModalAnswer : public wxTimer {
 public:
  ModalAnswer() { Start(50); }
  void Notify() override {
    for (wxWindow* w : wxTopLevelWindows)
      if (auto* d = dynamic_cast<D*>(w); d && d->IsModal()) {
        ++answered;
        d->EndModal(wxID_CANCEL);
      }
  }
  int answered = 0;
};

TEST_F(VdiInspector, RowMenuOpensTheMonitorAndTheIpmiManagerForTheRowsSessionOrSaysWhyNot) {
  auto session = std::make_shared<ssh::sshClient>(env()["LAB_COMPUTE1"], env().port("LAB_DOCKER_PORT"), "root",
                                                  env()["LAB_ROOT_PWD"], 1);
  view->server_panel->_conn_on_btmore = session;
  view->server_panel->on_menu(vdi_server_panel::kMonitor);
  workspace::ui::system_moniter* window = nullptr;
  ASSERT_TRUE(wait_until(
      [&] {
        for (wxWindow* w : wxTopLevelWindows)
          if (auto* m = dynamic_cast<workspace::ui::system_moniter*>(w)) window = m;
        return window != nullptr;
      },
      20s));
  EXPECT_TRUE(window->IsShown());
  EXPECT_EQ(window->GetTitle(), u8(env()["LAB_COMPUTE1"]));
  EXPECT_EQ(window->GetParent(), view->server_panel);
  {
    app::GuiWaitAllowed check;
    EXPECT_TRUE(session->linkok()) << "the row's session logged in";
  }
  window->Close(true);
  gui::settle();

  {
    ModalAnswer<monitor::ui::IPMIDialog> ipmi;
    view->server_panel->on_menu(vdi_server_panel::kIpmi);  // the live session, then the dialog
    EXPECT_TRUE(wait_until([&] { return ipmi.answered == 1; }, 20s));
  }

  // A login that fails opens nothing and says why.
  auto wrong = std::make_shared<ssh::sshClient>(env()["LAB_COMPUTE1"], env().port("LAB_DOCKER_PORT"), "root",
                                                "not-the-password", 1);
  view->server_panel->_conn_on_btmore = wrong;
  for (int id : {vdi_server_panel::kMonitor, vdi_server_panel::kIpmi}) {
    DialogWatch dialogs;
    ModalAnswer<monitor::ui::IPMIDialog> ipmi;
    const auto windows = wxTopLevelWindows.size();
    view->server_panel->on_menu(id);  // the login runs on a worker
    EXPECT_TRUE(wait_until([&] { return !view->server_panel->logging_in(wrong) && !dialogs.shown.empty(); }, 20s));
    gui::settle();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_TRUE(dialogs.shown[0].StartsWith(u8("错误|"))) << dialogs.shown[0];
    EXPECT_EQ(ipmi.answered, 0);
    EXPECT_EQ(wxTopLevelWindows.size(), windows);
  }
}

}  // namespace
}  // namespace harbix::vdi::ui
