// The saved sessions of the default page through the real workspace window: the list's menu
// actions against a fresh data folder, and activation of a row connecting its batch against
// the lab's OpenSSH servers through stand-in hosts.
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <wx/generic/msgdlgg.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "app/credentials.h"
#include "app/globals.h"
#include "app/ini_file.h"
#include "gui/harness.h"
#include "kit/mButton.h"
#include "kit/mGauge.h"
#include "kit/mHyperTreeList.h"
#include "kit/mInput.h"
#include "ssh/lab_env.h"
#include "ssh/ssh_client.h"
#include "support/host_relay.h"
#include "support/temp_dir.h"
#include "workspace/saved_name.h"
#include "workspace/ui/auiNotebook.h"
#include "workspace/ui/create_connect.h"
#include "workspace/ui/ssh_panel.h"
#include "workspace/ui/sshclient_list.h"

namespace harbix::workspace::ui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

wxString u8(const char* text) { return wxString::FromUTF8(text); }

// Answers the modal dialogs that an action opens, one step per dialog in the order they come.
// A dialog for which no step is left is cancelled and counted, so a test never hangs on one.
class DialogScript {
 public:
  using Step = std::function<void(wxDialog*)>;
  explicit DialogScript(std::vector<Step> steps) : steps_(std::move(steps)) {
    timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { tick(); });
    timer_.Start(20);
  }
  bool all_used() const { return next_ == steps_.size(); }
  int unexpected = 0;

 private:
  void tick() {
    for (wxWindow* w : wxTopLevelWindows) {
      auto* dialog = dynamic_cast<wxDialog*>(w);
      if (!dialog || !dialog->IsModal()) continue;
      if (next_ < steps_.size()) {
        steps_[next_++](dialog);
      } else {
        ++unexpected;
        dialog->EndModal(wxID_CANCEL);
      }
      return;
    }
  }
  std::vector<Step> steps_;
  std::size_t next_ = 0;
  wxTimer timer_;
};

// Presses a dialog's button as a click does.
void press(wxWindow* button) {
  wxCommandEvent event(wxEVT_BUTTON, button->GetId());
  event.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(event);
}

class SavedSessions : public gui::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    old_cwd_ = fs::current_path();
    fs::current_path(dir_.path());
    app::reset_installation_key_cache();
    app::globals.timeout = 5;
    app::globals.max_thread = 4;
    app::globals.wssh_port = "1";  // no web terminal server here: the pages stay blank
    test::write_file("template.ini",
                     "[sshclient]\nhost = 10.1.1.1\nport = 22\nuser = root\npassword = \ndesc = \nnum = 1\n"
                     "extra = kept\n\n");
    fs::create_directories("data/sshclient");
  }
  void TearDown() override {
    if (workspace) {
      workspace->close_all_ssh();
      workspace->connections->wait_background();
    }
    GuiTest::TearDown();
    app::globals.multi_ssh_conn.clear();
    app::globals.cur_conn = nullptr;
    fs::current_path(old_cwd_);
    app::reset_installation_key_cache();
  }

  // The workspace, built once the data folder holds what the test wants listed.
  void open() {
    workspace = new ssh_panel(panel, ssh_panel::Options{});
    workspace->SetMinSize(wxSize(1000, 600));
    sizer->Add(workspace, 1, wxEXPAND);
    show();
  }
  sshclient_list* list() const {
    for (size_t i = 0; i < workspace->notebook->GetPageCount(); ++i)
      if (auto* page = dynamic_cast<DeafaultPage*>(workspace->notebook->GetPage(i)))
        return dynamic_cast<sshclient_list*>(page->list);
    return nullptr;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (long i = 0; i < list()->GetItemCount(); ++i) out.emplace_back(list()->GetItemText(i, 0).utf8_str());
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::vector<std::string> files() {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator("data/sshclient"))
      out.push_back(path_utf8(entry.path().filename()));
    std::sort(out.begin(), out.end());
    return out;
  }
  void select(const std::string& name) {
    for (long i = 0; i < list()->GetItemCount(); ++i)
      list()->SetItemState(i, list()->GetItemText(i, 0) == wxString::FromUTF8(name) ? wxLIST_STATE_SELECTED : 0,
                           wxLIST_STATE_SELECTED);
    gui::settle();
  }
  static void write_session(const std::string& name, const std::string& host, const std::string& port,
                            const std::string& num, const std::string& user, const std::string& password) {
    test::write_file(fs::path("data/sshclient") / utf8_path(name), "[sshclient]\nhost = " + host + "\nport = " + port +
                                                                       "\nuser = " + user + "\npassword = " + password +
                                                                       "\ndesc = \nnum = " + num + "\n\n");
  }
  static std::optional<std::string> stored(const std::string& name, const std::string& key) {
    app::IniFile ini;
    ini.read(fs::path("data/sshclient") / utf8_path(name));
    return ini.get("sshclient", key);
  }
  // Runs `action` with `steps` answering its dialogs; every step must have been used.
  static void with_dialogs(std::vector<DialogScript::Step> steps, const std::function<void()>& action) {
    DialogScript script(std::move(steps));
    action();
    gui::settle();
    EXPECT_TRUE(script.all_used()) << "a dialog the test expected did not come";
    EXPECT_EQ(script.unexpected, 0) << "a dialog came that the test did not expect";
  }
  static DialogScript::Step message(wxString* text) {
    return [text](wxDialog* d) {
      auto* box = dynamic_cast<wxGenericMessageDialog*>(d);
      ASSERT_TRUE(box) << "a message box";
      *text = box->GetMessage();
      box->EndModal(wxID_OK);
    };
  }
  static DialogScript::Step dialog(const std::function<void(create_connect*)>& fill, bool ok = true) {
    return [fill, ok](wxDialog* d) {
      auto* dlg = dynamic_cast<create_connect*>(d);
      ASSERT_TRUE(dlg) << "the session dialog";
      fill(dlg);
      press(ok ? static_cast<wxWindow*>(dlg->bt_ok) : dlg->bt_cancel);
    };
  }

  ssh_panel* workspace = nullptr;
  test::TempDir dir_;
  test::ScopedEnv data_{"HARBIX_DATA_DIR", (dir_ / "keys").string()};
  fs::path old_cwd_;
};

TEST_F(SavedSessions, NewProposesTheFirstFreeNameAndWritesATemplateCopyWithAToken) {
  write_session("新建会话", "10.0.0.1", "22", "1", "root", "");
  write_session("新建会话(2)", "10.0.0.2", "22", "1", "root", "");
  open();
  ASSERT_TRUE(list());
  EXPECT_EQ(list()->GetColumnCount(), 6);
  EXPECT_EQ(list()->GetColumnWidth(0), 100);
  EXPECT_EQ(list()->GetColumnWidth(1), 120);
  EXPECT_EQ(names(), (std::vector<std::string>{"新建会话", "新建会话(2)"}));
  EXPECT_EQ(list()->menu_texts(), (std::vector<wxString>{u8("新建")})) << "no row selected";

  ConnectInfo proposed;
  with_dialogs({dialog([&](create_connect* d) {
                 proposed = d->get_value();
                 d->tc_count->SetValue("3");
                 d->tc_host->SetValue("10.9.0.250");
                 d->tc_password->SetValue("p%w");
                 d->tc_desc->SetValue(u8("三台%"));
               })},
               [&] { list()->run_menu(u8("新建")); });
  EXPECT_EQ(proposed, (ConnectInfo{"", "", "22", "root", "", "新建会话(3)", ""}));
  EXPECT_EQ(names(), (std::vector<std::string>{"新建会话", "新建会话(2)", "新建会话(3)"})) << "the list was read again";
  const std::string file = test::read_file("data/sshclient/新建会话(3)");
  EXPECT_EQ(file.find("p%w"), std::string::npos) << "no password in the clear";
  EXPECT_NE(file.find("extra = kept"), std::string::npos) << "a copy of template.ini";
  EXPECT_EQ(app::decrypt_message(*stored("新建会话(3)", "password")), "p%w");
  EXPECT_EQ(stored("新建会话(3)", "desc"), "三台%");
  EXPECT_EQ(stored("新建会话(3)", "num"), "3");

  select("新建会话");
  EXPECT_EQ(list()->menu_texts(), (std::vector<wxString>{u8("另存"), u8("编辑"), u8("删除")}));
}

TEST_F(SavedSessions, SaveCopyTwiceAndDeleteWithoutAsking) {
  write_session("lab", "127.0.0.10", "22", "4", "fieldeng", "plain");
  open();
  with_dialogs({}, [&] {
    select("lab");
    list()->run_menu(u8("另存"));
    select("lab-副本");
    list()->run_menu(u8("另存"));
  });
  EXPECT_EQ(files(), (std::vector<std::string>{"lab", "lab-副本", "lab-副本-副本"}));
  EXPECT_EQ(names(), files());
  EXPECT_EQ(test::read_file("data/sshclient/lab-副本-副本"), test::read_file("data/sshclient/lab"));

  with_dialogs({}, [&] {
    select("lab-副本");
    list()->run_menu(u8("删除"));
  });
  EXPECT_EQ(files(), (std::vector<std::string>{"lab", "lab-副本-副本"}));
  EXPECT_EQ(names(), files());
}

TEST_F(SavedSessions, EditShowsThePlainPasswordAndLeavesAToken) {
  write_session("lab", "127.0.0.10", "22", "4", "fieldeng", "Pl%ain");
  open();
  ConnectInfo shown;
  select("lab");
  with_dialogs({dialog([&](create_connect* d) {
                 shown = d->get_value();
                 d->tc_port->SetValue("2222");
               })},
               [&] { list()->run_menu(u8("编辑")); });
  EXPECT_EQ(shown, (ConnectInfo{"4", "127.0.0.10", "22", "fieldeng", "Pl%ain", "lab", ""}));
  const std::string password = stored("lab", "password").value_or("");
  EXPECT_TRUE(app::looks_like_token(password)) << password;
  EXPECT_EQ(app::decrypt_message(password), "Pl%ain");
  EXPECT_EQ(stored("lab", "port"), "2222");
  EXPECT_EQ(list()->GetItemText(0, 2), "2222");
}

// A refused name: its message, the dialog again with what was typed, and no file changed.
TEST_F(SavedSessions, ARefusedNameShowsItsMessageAndWritesNothing) {
  write_session("lab", "127.0.0.10", "22", "4", "fieldeng", "x");
  write_session("other", "127.0.0.11", "22", "1", "fieldeng", "y");
  open();
  struct Case {
    const char* action;
    const char* name;
    std::string message;
  };
  const Case cases[] = {
      {"新建", "../escape", std::string(kNameUnsafe)},
      {"新建", "", std::string(kNameEmpty)},
      {"编辑", "a/b", std::string(kNameUnsafe)},
      {"编辑", "other", "已有名为“other”的会话，请换一个名称"},
  };
  const std::string lab = test::read_file("data/sshclient/lab"), other = test::read_file("data/sshclient/other");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + c.name);
    wxString shown, retyped;
    if (std::string(c.action) == "编辑")
      select("lab");
    else
      select("");
    with_dialogs({dialog([&](create_connect* d) { d->tc_name->SetValue(wxString::FromUTF8(c.name)); }), message(&shown),
                  dialog([&](create_connect* d) { retyped = d->tc_name->GetValue(); }, false)},
                 [&] { list()->run_menu(wxString::FromUTF8(c.action)); });
    EXPECT_EQ(std::string(shown.utf8_str()), c.message);
    EXPECT_EQ(retyped, wxString::FromUTF8(c.name)) << "the dialog came back with the name typed";
    EXPECT_EQ(files(), (std::vector<std::string>{"lab", "other"}));
    EXPECT_EQ(test::read_file("data/sshclient/lab"), lab);
    EXPECT_EQ(test::read_file("data/sshclient/other"), other);
  }
}

// Activating a row (a real double click) connects the saved batch: the form shows it, the
// default page makes way, the rows turn green and a terminal tab opens.
TEST_F(SavedSessions, ActivatingARowConnectsItsBatch) {
  HARBIX_REQUIRE_LAB();
  constexpr int port = 2041;
  std::vector<std::unique_ptr<test::HostRelay>> hosts;
  for (int i = 0; i < 4; ++i)
    hosts.push_back(
        std::make_unique<test::HostRelay>("127.0.0." + std::to_string(100 + i), port, env["LAB_CONTROLLER"], 22));
  write_session("lab", "127.0.0.100", std::to_string(port), "4", env["LAB_USER"], env["LAB_USER_PWD"]);
  open();
  ASSERT_EQ(names(), (std::vector<std::string>{"lab"}));
  wxRect row;
  ASSERT_TRUE(list()->GetItemRect(0, row));
  wxUIActionSimulator sim;
  sim.MouseMove(list()->ClientToScreen(row.GetPosition() + wxPoint(20, row.height / 2)));
  gui::settle(list());
  sim.MouseDblClick();

  const std::vector<std::string> expected{"127.0.0.100", "127.0.0.101", "127.0.0.102", "127.0.0.103"};
  auto all_green = [&] {
    if (workspace->treeNode_dict.size() != expected.size()) return false;
    for (const auto& host : expected)
      if (workspace->treeNode_dict.at(host)->image != 0 || workspace->gauges.at(host)->left_txt != u8("无"))
        return false;
    return !workspace->shellpage_dic.empty();
  };
  const auto end = std::chrono::steady_clock::now() + 40s;
  while (!all_green() && std::chrono::steady_clock::now() < end) {
    gui::settle();
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(all_green()) << "the four stand-in hosts are online with a terminal tab";
  EXPECT_EQ(workspace->form_values().count, "4");
  EXPECT_EQ(workspace->form_values().host, "127.0.0.100");
  EXPECT_EQ(workspace->form_values().port, std::to_string(port));
  EXPECT_EQ(workspace->online_count->GetLabel(), "4");
  ASSERT_EQ(workspace->notebook->GetPageCount(), 1u) << "the default page made way for the terminal";
  EXPECT_TRUE(dynamic_cast<shell_panel*>(workspace->notebook->GetPage(0)));
}

}  // namespace
}  // namespace harbix::workspace::ui
