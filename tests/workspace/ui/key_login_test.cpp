// Key logins through the workspace's real window against the lab: the batch form with an
// encrypted key (its passphrase asked once, in the program's own dialog, for every host of the
// batch), the same with a wrong passphrase, the SSH agent, the quick connect by key, a saved
// session by key, and a session file of the old kind that still loads as a password login.
#include <wx/timer.h>
#include <wx/uiaction.h>
#include "app/credentials.h"

#include "gui/input.h"
#include "support/key_login.h"
#include "workspace/ui/passphrase_prompt.h"
#include "workspace/ui/sshclient_list.h"
#include "workspace/ui/workspace_lab.h"

namespace harbix::workspace::ui {
namespace {

wxString u8(const char* s) { return wxString::FromUTF8(s); }

class KeyLoginUi : public SshPanelLab {
 protected:
  void SetUp() override {
    SshPanelLab::SetUp();
    const auto& lab = test::LabEnv::get();
    if (lab.up()) keys = std::make_unique<test::TestKeys>(lab["LAB_USER_KEY"]);
    install_passphrase_questions();
  }
  void TearDown() override {
    stop_passphrase_questions();
    ssh::program_passphrases().forget_all();
    SshPanelLab::TearDown();
  }
  // The login choice as a person makes it: the entry picked, the choice's own event.
  static void choose(wxChoice* choice, const char* label) {
    ASSERT_TRUE(choice->SetStringSelection(u8(label))) << label;
    wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
    event.SetEventObject(choice);
    event.SetInt(choice->GetSelection());
    choice->ProcessWindowEvent(event);
    gui::settle();
  }
  // Fills the form for a key login of the lab user and presses "连接".
  void connect_by(const char* auth, const std::string& count, const std::string& host, int port,
                  const std::string& key = {}, const std::string& passphrase = {}) {
    const auto& lab = test::LabEnv::get();
    choose(workspace->ch_auth, auth);
    gui::type_into(workspace->in_count->tc, count);
    gui::type_into(workspace->in_host->tc, host);
    gui::type_into(workspace->in_port->tc, std::to_string(port));
    gui::type_into(workspace->in_user->tc, lab["LAB_USER"]);
    if (!key.empty()) gui::type_into(workspace->in_key->tc, key);
    workspace->in_password->SetValue(wxString::FromUTF8(passphrase));
    gui::click(workspace->bt_connect, wxPoint(10, 10));
  }
  static std::vector<PassphraseDialog*> questions() {
    std::vector<PassphraseDialog*> out;
    for (wxWindow* w : wxTopLevelWindows)
      if (auto* d = dynamic_cast<PassphraseDialog*>(w); d && d->IsShown()) out.push_back(d);
    return out;
  }
  std::unique_ptr<test::TestKeys> keys;
  int questions_seen = 0;
  // Answers the next question with `passphrase` typed into its field and Enter.
  bool answer(const std::string& passphrase) {
    if (!wait_until([] { return !questions().empty(); }, 20s)) return false;
    ++questions_seen;
    PassphraseDialog* d = questions().front();
    gui::type_into(d->field, passphrase);
    // Enter ends the dialog: what settles afterwards is the whole program, not the dialog.
    wxUIActionSimulator().Char(WXK_RETURN);
    gui::settle();
    return true;
  }
  bool all_green(const std::vector<std::string>& hosts) {
    return wait_until([&] {
      for (const auto& h : hosts)
        if (!settled(h)) return false;
      return true;
    });
  }
};

TEST_F(KeyLoginUi, ABatchByEncryptedKeyAsksThePassphraseOnceForEveryHost) {
  HARBIX_REQUIRE_LAB();
  const int port = start_hosts(140, 3, 2101);
  connect_by("私钥", "3", "127.0.0.140", port, keys->encrypted().string());
  ASSERT_TRUE(answer(test::TestKeys::passphrase())) << "the passphrase is asked";
  const std::vector<std::string> hosts{"127.0.0.140", "127.0.0.141", "127.0.0.142"};
  ASSERT_TRUE(all_green(hosts));
  for (const auto& h : hosts) {
    EXPECT_EQ(ball(h), kGreen) << h;
    EXPECT_EQ(task(h), u8("无")) << h;
  }
  gui::settle();
  EXPECT_TRUE(questions().empty()) << "one question for the whole batch";
  EXPECT_EQ(questions_seen, 1);
  // A reconnect later in the run asks nothing.
  workspace->disconnect("127.0.0.141");
  workspace->reconnect("127.0.0.141");
  EXPECT_TRUE(wait_until([&] { return ball("127.0.0.141") == kGreen && task("127.0.0.141") == u8("无"); }));
  EXPECT_TRUE(questions().empty());
}

// Closes every message dialog as it comes up (also one shown modally from a posted call while
// the test waits) and keeps its text.
class MessageCatcher {
 public:
  MessageCatcher() {
    timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
      for (wxWindow* w : wxTopLevelWindows)
        if (auto* dlg = dynamic_cast<wxGenericMessageDialog*>(w); dlg && dlg->IsModal()) {
          seen.push_back(dlg->GetMessage());
          dlg->EndModal(wxID_OK);
        }
    });
    timer_.Start(50);
  }
  std::vector<wxString> seen;

 private:
  wxTimer timer_;
};

TEST_F(KeyLoginUi, AWrongPassphraseSaysSo) {
  HARBIX_REQUIRE_LAB();
  const int port = start_hosts(145, 2, 2103);
  struct Case {
    const char* what;
    std::string typed;     // into the form
    std::string answered;  // to the question, when one comes
  } cases[] = {{"typed in the form", "wrong-one", ""}, {"answered to the question", "", "wrong-two"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MessageCatcher messages;
    connect_by("私钥", "2", "127.0.0.145", port, keys->encrypted().string(), c.typed);
    if (!c.answered.empty()) {
      ASSERT_TRUE(answer(c.answered));
    }
    // Nothing came online: the batch ends with the form shown, and says why.
    ASSERT_TRUE(wait_until([&] { return !messages.seen.empty(); }));
    EXPECT_EQ(messages.seen,
              std::vector<wxString>{u8("私钥密码错误: ") + wxString::FromUTF8(keys->encrypted().string())});
    EXPECT_TRUE(workspace->panel_multi_ssh->IsShown());
  }
  EXPECT_EQ(questions_seen, 1) << "the typed passphrase was not asked about; the wrong answer was not kept";

  // While another session is online the rows stay, and say it themselves.
  ASSERT_EQ(start_hosts(147, 1, port), port);
  choose(workspace->ch_auth, "密码");
  connect("1", "127.0.0.147", port);
  ASSERT_TRUE(all_green({"127.0.0.147"}));
  ConnectInfo by_key{"2", "127.0.0.145", std::to_string(port), test::LabEnv::get()["LAB_USER"], "", "", ""};
  by_key.auth = "key";
  by_key.key_file = keys->encrypted().string();
  by_key.passphrase = "wrong-three";
  MessageCatcher messages;
  workspace->start_connect(by_key);
  EXPECT_TRUE(wait_until([&] { return settled("127.0.0.145") && settled("127.0.0.146") && !messages.seen.empty(); }));
  EXPECT_EQ(task("127.0.0.145"), u8("私钥密码错误"));
  EXPECT_EQ(task("127.0.0.146"), u8("私钥密码错误"));
  EXPECT_EQ(ball("127.0.0.145"), kRed);
  EXPECT_EQ(ball("127.0.0.147"), kGreen);
}

TEST_F(KeyLoginUi, TheAgentLogsInABatchAndTheQuickConnectLogsInByKey) {
  HARBIX_REQUIRE_LAB();
  test::TestAgent agent(keys->plain());
  test::ScopedEnv sock("SSH_AUTH_SOCK", agent.socket());
  const int port = start_hosts(150, 2, 2105);
  connect_by("SSH代理", "2", "127.0.0.150", port);
  ASSERT_TRUE(all_green({"127.0.0.150", "127.0.0.151"}));
  EXPECT_EQ(ball("127.0.0.150"), kGreen);
  EXPECT_EQ(ball("127.0.0.151"), kGreen);

  // Quick connect: the host type names the user (the VDI user here is the lab user), the
  // page's choice the key, which the form names.
  app::globals.vdi_user = env["LAB_USER"];
  app::globals.vdi_root_pwd = env["LAB_ROOT_PWD"];
  gui::type_into(workspace->in_key->tc, keys->plain().string());
  workspace->add_default_page();
  gui::settle();
  auto* page = dynamic_cast<DeafaultPage*>(workspace->get_cur_page());
  ASSERT_TRUE(page);
  page->host_type->SetSelection(0);  // "deskora server"
  choose(page->auth_type, "私钥");
  gui::type_into(page->input, env["LAB_CONTROLLER"]);
  gui::press_key(page->input, WXK_RETURN);
  ASSERT_TRUE(wait_until([&] { return settled(env["LAB_CONTROLLER"]); }));
  EXPECT_EQ(ball(env["LAB_CONTROLLER"]), kGreen);
  auto session = app::globals.multi_ssh_conn.find(env["LAB_CONTROLLER"]);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->auth.get(), ssh::AuthMethod::key_file);
  EXPECT_EQ(session->password.get(), "") << "no password in a key login";
}

TEST_F(KeyLoginUi, SavedSessionsByKeyAndOfTheOldKindEachLogIn) {
  HARBIX_REQUIRE_LAB();
  const int port = start_hosts(155, 2, 2107);
  // Saved by the form's "保存登录信息": an encrypted key with its passphrase, kept as a token.
  choose(workspace->ch_auth, "私钥");
  gui::click(workspace->cb_save, wxPoint(5, 5));
  gui::type_into(workspace->in_name->tc, "by-key");
  connect_by("私钥", "1", "127.0.0.155", port, keys->encrypted().string(), test::TestKeys::passphrase());
  ASSERT_TRUE(all_green({"127.0.0.155"}));
  EXPECT_EQ(ball("127.0.0.155"), kGreen);
  EXPECT_EQ(questions_seen, 0) << "the typed passphrase needs no question";
  const std::string file = test::read_text("data/sshclient/by-key");
  EXPECT_EQ(file.find(test::TestKeys::passphrase()), std::string::npos) << file;
  EXPECT_NE(file.find("auth = key"), std::string::npos) << file;
  workspace->close_all_ssh();
  gui::settle();
  ssh::program_passphrases().forget_all();

  // An old file (the six keys only, a plain password) beside it.
  test::write_file("data/sshclient/old", "[sshclient]\nhost = 127.0.0.156\nport = " + std::to_string(port) +
                                             "\nuser = " + env["LAB_USER"] + "\npassword = " + env["LAB_USER_PWD"] +
                                             "\ndesc = \nnum = 1\n\n");
  for (const char* name : {"by-key", "old"}) {
    SCOPED_TRACE(name);
    auto* page = dynamic_cast<DeafaultPage*>(workspace->get_cur_page());
    ASSERT_TRUE(page);
    auto* list = dynamic_cast<sshclient_list*>(page->list);
    ASSERT_TRUE(list);
    list->RefreshListCtrl();
    long row = -1;
    for (long i = 0; i < list->GetItemCount(); ++i)
      if (list->GetItemText(i, 0) == u8(name)) row = i;
    ASSERT_GE(row, 0);
    list->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    gui::press_key(list, WXK_RETURN);
    const std::string host = std::string(name) == "old" ? "127.0.0.156" : "127.0.0.155";
    ASSERT_TRUE(wait_until([&] { return settled(host); })) << "activating the row connects it";
    EXPECT_EQ(ball(host), kGreen);
    EXPECT_EQ(questions_seen, 0) << "the saved passphrase needs no question";
    workspace->close_all_ssh();
    gui::settle();
  }
}

}  // namespace
}  // namespace harbix::workspace::ui
