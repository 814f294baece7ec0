// The command panel in the real workspace window: what a send reaches on the stand-in hosts
// (read back on the lab's controller over a login of its own), the balls and the online count
// it leaves, and the shelf of saved commands through the real dialog.
#include <algorithm>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>

#include <wx/timer.h>
#include <wx/uiaction.h>

#include "kit/mFocusButton.h"
#include "kit/mSTC.h"
#include "ssh/client.h"
#include "ssh/transport.h"
#include "workspace/saved_name.h"
#include "workspace/ui/command_panel.h"
#include "workspace/ui/workspace_lab.h"

namespace harbix::workspace::ui {
namespace {

namespace fs = std::filesystem;

// Answers the modal dialogs that show up while it lives, in the order they come: each
// add_cmd_dlg gets the next name and text and "确定"; every message dialog is recorded and
// confirmed.
class DialogAnswers {
 public:
  struct Entry {
    wxString name;
    std::optional<wxString> cmd;  // none: what the dialog offers stays
  };
  explicit DialogAnswers(std::vector<Entry> entries = {}) : entries_(std::move(entries)) {
    timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { answer(); });
    timer_.Start(30);
  }
  std::vector<wxString> messages;
  std::vector<std::pair<wxString, wxString>> offered;  // what each add_cmd_dlg showed first

 private:
  void answer() {
    for (wxWindow* w : wxTopLevelWindows) {
      auto* dialog = dynamic_cast<wxDialog*>(w);
      if (!dialog || !dialog->IsModal()) continue;
      if (auto* message = dynamic_cast<wxGenericMessageDialog*>(dialog)) {
        messages.push_back(message->GetMessage());
        message->EndModal(wxID_OK);
      } else if (auto* add = dynamic_cast<add_cmd_dlg*>(dialog)) {
        offered.emplace_back(add->name->GetValue(), add->cmd->GetText());
        if (next_ < entries_.size()) {
          add->name->SetValue(entries_[next_].name);
          if (entries_[next_].cmd) add->cmd->SetText(*entries_[next_].cmd);
          ++next_;
        }
        // Through the dialog's own button, as a press of "确定" goes.
        wxCommandEvent press(wxEVT_BUTTON, wxID_OK);
        press.SetEventObject(add->bt_ok);
        add->bt_ok->ProcessWindowEvent(press);
      }
      return;
    }
  }

  std::vector<Entry> entries_;
  std::size_t next_ = 0;
  wxTimer timer_;
};

wxString u(const char* text) { return wxString::FromUTF8(text); }

// Names the files of this test run on the controller, which other runs share.
const std::string& run_token() {
  static const std::string token = std::to_string(std::random_device{}());
  return token;
}

std::string file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class CommandPanelWindow : public SshPanelLab {
 protected:
  void SetUp() override {
    SshPanelLab::SetUp();
    // Wide enough for the editor's whole bottom row beside the shelf.
    frame->SetSize(1280, 800);
    gui::settle(frame);
  }
  command_panel* commands() const { return dynamic_cast<command_panel*>(workspace->command_panel); }
};

class CommandPanelLab : public CommandPanelWindow {
 protected:
  // Connects `count` stand-in hosts from 127.0.0.<first> and waits for the batch to end.
  void connect_hosts(int first, int count, int wanted_port) {
    const int port = start_hosts(first, count, wanted_port);
    connect(std::to_string(count), "127.0.0." + std::to_string(first), port);
    ASSERT_TRUE(wait_until([&] { return workspace->shellpage_dic.size() == 1; })) << "the batch completes";
    ASSERT_EQ(workspace->online_count->GetLabel(), std::to_string(count));
  }

  // A login of its own to the controller, where every stand-in host's shell runs.
  std::string on_controller(const std::string& command) {
    const auto& env = test::LabEnv::get();
    if (!controller_) {
      controller_ =
          std::make_shared<ssh::sshClient>(env["LAB_CONTROLLER"], ssh::Port(22), env["LAB_USER"], env["LAB_USER_PWD"]);
      controller_->connect(10);
    }
    return controller_->recv(command);
  }
  // What sshd tells the shells of a session's connection ("client port server port"): the
  // stand-in hosts all lead to one server, their connections tell them apart.
  static std::string identity(const std::string& host) {
    const auto session = app::globals.multi_ssh_conn.find(host);
    std::string id = session->recv("echo $SSH_CONNECTION");
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
    return id;
  }
  // A file on the controller that only this test run writes.
  std::string mark_file(const std::string& what) const { return "/tmp/harbix-cmdpanel-" + run_token() + "-" + what; }
  // The lines in `file` once `count` have arrived (sorted), or what is there after the wait.
  std::vector<std::string> lines_of(const std::string& file, std::size_t count, std::chrono::seconds limit = 15s) {
    std::vector<std::string> lines;
    wait_until(
        [&] {
          lines.clear();
          std::istringstream in(on_controller("cat " + file + " 2>/dev/null"));
          for (std::string line; std::getline(in, line);)
            if (!line.empty()) lines.push_back(line);
          return lines.size() >= count;
        },
        limit);
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  void press_send() { gui::click(commands()->bt_send, wxPoint(10, 8)); }
  bool send_finished() {
    return wait_until([&] { return commands()->sends_running() == 0 && commands()->bt_send->IsEnabled(); });
  }

  void TearDown() override {
    if (controller_) {
      try {
        on_controller("rm -f " + mark_file("*"));
      } catch (const std::exception&) {
        // The lab is gone; nothing to clean.
      }
      controller_->close();
    }
    CommandPanelWindow::TearDown();
  }

  std::shared_ptr<ssh::sshClient> controller_;
};

TEST_F(CommandPanelLab, AllSessionsReachesEveryLiveHostAndTheDeadOneTurnsRed) {
  HARBIX_REQUIRE_LAB();
  connect_hosts(110, 3, 2051);
  ASSERT_NE(commands(), nullptr) << "the workspace builds its command panel";
  const std::string a = identity("127.0.0.110"), c = identity("127.0.0.112");
  hosts_[1]->down();
  // The host's end reaches the client a moment later, as after a real host going down; the
  // send's own liveness test is what turns the row red.
  const auto gone = app::globals.multi_ssh_conn.find("127.0.0.111")->ssh->get_transport();
  ASSERT_TRUE(wait_until([&] { return !gone || !gone->is_active(); }, 10s));

  const std::string file = mark_file("all");
  // A trailing line break sends an empty line after the command; the blanks around it go.
  commands()->editor->SetText(wxString::FromUTF8("   echo $SSH_CONNECTION >> " + file + "   \n"));
  ASSERT_EQ(commands()->target->GetValue(), u("全部会话"));
  press_send();
  ASSERT_TRUE(send_finished());
  EXPECT_TRUE(wait_until([&] { return workspace->online_count->GetLabel() == "2"; }));
  EXPECT_EQ(ball("127.0.0.110"), kGreen);
  EXPECT_EQ(ball("127.0.0.111"), kRed);
  EXPECT_EQ(ball("127.0.0.112"), kGreen);
  std::vector<std::string> expected{a, c};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines_of(file, 2), expected);
}

TEST_F(CommandPanelLab, CurrentSessionReachesOnlyTheSelectedTabsSession) {
  HARBIX_REQUIRE_LAB();
  connect_hosts(113, 2, 2052);
  // The batch opened the tab of the session that came online last; open the other one's.
  const std::string opened = workspace->shellpage_dic.begin()->first;
  const std::string other = opened == "127.0.0.113" ? "127.0.0.114" : "127.0.0.113";
  workspace->console(other, true);
  gui::settle();
  ASSERT_EQ(workspace->get_cur_page()->conn->host.get(), other);
  // Clicking the first tab and back: the selected tab decides, whoever logged in last.
  workspace->notebook->SetSelection(0);
  workspace->notebook->SetSelection(1);
  gui::settle();

  const std::string file = mark_file("current");
  commands()->target->SetValue(u("当前会话"));
  commands()->editor->SetText(wxString::FromUTF8("echo $SSH_CONNECTION >> " + file));
  press_send();
  ASSERT_TRUE(send_finished());
  EXPECT_EQ(lines_of(file, 1), (std::vector<std::string>{identity(other)}));
  // Give a stray write to the other shell time to land, then look again.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(lines_of(file, 2, 1s).size(), 1u) << "only the selected tab's session got the text";
  EXPECT_EQ(ball(other), kGreen);
  EXPECT_EQ(workspace->online_count->GetLabel(), "2") << "the current session leaves the count alone";

  // Ctrl+Enter in the editor sends as well.
  gui::click(commands()->editor, wxPoint(40, 5));
  commands()->editor->DocumentEnd();
  wxUIActionSimulator().KeyDown(WXK_RETURN, wxMOD_CONTROL);
  wxUIActionSimulator().KeyUp(WXK_RETURN, wxMOD_CONTROL);
  gui::settle();
  ASSERT_TRUE(send_finished());
  EXPECT_EQ(lines_of(file, 2), (std::vector<std::string>(2, identity(other))));
}

TEST_F(CommandPanelLab, CtrlCInterruptsARunningCommandOnEveryHost) {
  HARBIX_REQUIRE_LAB();
  connect_hosts(110, 3, 2053);
  // A duration no other test uses, so the count below is this test's alone.
  const std::string sleeper = "sleep " + std::to_string(500 + std::stoul(run_token()) % 400);
  const std::string count = "pgrep -u \"$(id -u)\" -xfc '" + sleeper + "' || true";
  auto running = [&] { return std::stoi(on_controller(count)); };

  commands()->editor->SetText(wxString::FromUTF8(sleeper));
  press_send();
  ASSERT_TRUE(send_finished());
  ASSERT_TRUE(wait_until([&] { return running() == 3; }, 15s)) << "every host runs the command";

  ASSERT_EQ(commands()->shortcut->GetValue(), "ctrl+c");
  gui::click(commands()->bt_shortcut, wxPoint(10, 8));
  ASSERT_TRUE(send_finished());
  EXPECT_TRUE(wait_until([&] { return running() == 0; }, 15s)) << running() << " still running";
  for (const auto& host : rows()) EXPECT_EQ(ball(host), kGreen) << host;
}

TEST_F(CommandPanelLab, WithOnlyCopyTabsOpenASendIsRefused) {
  HARBIX_REQUIRE_LAB();
  connect_hosts(115, 1, 2054);
  const std::string host = "127.0.0.115";
  workspace->console(host, true);  // a copy, beside the primary tab
  workspace->delete_console_page(host);
  ASSERT_TRUE(workspace->shellpage_dic.empty());
  ASSERT_EQ(tabs(), (std::vector<wxString>{host + "-1"}));

  const std::string file = mark_file("refused");
  commands()->editor->SetText(wxString::FromUTF8("echo refused >> " + file));
  EXPECT_EQ(dialog_text([&] { commands()->send_cmd(); }), u("需要打开至少1个控制台"));
  EXPECT_TRUE(commands()->bt_send->IsEnabled());
  EXPECT_EQ(commands()->sends_running(), 0);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(lines_of(file, 1, 1s).empty()) << "nothing was sent";
}

// The shelf needs no host.
class CommandShelf : public CommandPanelWindow {
 protected:
  std::vector<std::string> buttons() const {
    std::vector<std::string> names;
    for (wxSizerItem* item : commands()->shelf->GetSizer()->GetChildren())
      if (auto* b = dynamic_cast<kit::mFocusButton*>(item->GetWindow()))
        names.push_back(std::string(b->GetLabel().utf8_str()));
    return names;
  }
  // Runs `action` with `entries` for the dialogs it opens; returns the message texts shown.
  std::vector<wxString> with_dialogs(const std::function<void()>& action, std::vector<DialogAnswers::Entry> entries,
                                     std::vector<std::pair<wxString, wxString>>* offered = nullptr) {
    DialogAnswers answers(std::move(entries));
    action();
    gui::settle();
    if (offered) *offered = answers.offered;
    return answers.messages;
  }
  void menu(const std::string& name, const char* item) {
    commands()->set_cmd_on_sel(wxString::FromUTF8(name));
    commands()->on_cmd_menu(u(item));
  }
  const fs::path folder = "data/cmd";
};

TEST_F(CommandShelf, SavedAndAddedCommandsBecomeFilesAndButtons) {
  // "保存命令" strips every line; "添加命令" keeps the text but its CRs.
  commands()->editor->SetText("  ls -l  \r\n\tdf -h \n");
  std::vector<std::pair<wxString, wxString>> offered;
  EXPECT_TRUE(with_dialogs([&] { commands()->on_save(); }, {{"disks", std::nullopt}}, &offered).empty());
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered[0].second, "  ls -l  \r\n\tdf -h \n") << "the dialog offers the editor's text";
  EXPECT_EQ(file_text(folder / "disks"), "ls -l\ndf -h\n");
  with_dialogs([&] { commands()->on_add(); }, {{wxString::FromUTF8("磁盘"), "  ls -l  \r\n\tdf -h \n"}});
  EXPECT_EQ(file_text(folder / "磁盘"), "  ls -l  \n\tdf -h \n");
  EXPECT_EQ(buttons(), (std::vector<std::string>{"disks", "磁盘"})) << "one button per command";

  // Refused names write nothing and say why.
  struct Case {
    const char* name;
    std::string_view message;
  };
  for (const Case& c : {Case{"", "名称不能为空"}, Case{"../escape", kNameUnsafe}, Case{"a/b", kNameUnsafe}}) {
    const auto shown = with_dialogs([&] { commands()->on_add(); }, {{wxString::FromUTF8(c.name), "touch x"}});
    EXPECT_EQ(shown, (std::vector<wxString>{wxString::FromUTF8(c.message.data(), c.message.size())})) << c.name;
  }
  EXPECT_FALSE(fs::exists("data/escape"));
  EXPECT_EQ(buttons(), (std::vector<std::string>{"disks", "磁盘"}));

  // A click puts the command into the editor, nothing more.
  kit::mFocusButton* button = commands()->cmd_bt_dict.at("磁盘");
  commands()->editor->SetText("");
  gui::click(button, wxPoint(8, 8));
  EXPECT_EQ(commands()->editor->GetText(), "  ls -l  \n\tdf -h \n");

  // A new panel finds the commands on disk.
  auto* again = new command_panel(workspace->right, workspace);
  EXPECT_EQ(again->cmd_bt_dict.size(), 2u);
  EXPECT_TRUE(again->cmd_bt_dict.contains("disks") && again->cmd_bt_dict.contains("磁盘"));
  again->Destroy();
}

TEST_F(CommandShelf, EditRenamesButRefusesANameInUseAndDeleteAsksFirst) {
  with_dialogs([&] { commands()->on_add(); }, {{"one", "echo 1"}});
  with_dialogs([&] { commands()->on_add(); }, {{"two", "echo 2"}});
  ASSERT_EQ(buttons(), (std::vector<std::string>{"one", "two"}));

  // "编辑" offers the name and the file's text.
  std::vector<std::pair<wxString, wxString>> offered;
  auto shown = with_dialogs([&] { menu("one", "编辑"); }, {{"two", " echo 1b "}}, &offered);
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered[0], std::make_pair(wxString("one"), wxString("echo 1")));
  ASSERT_EQ(shown.size(), 1u) << "a rename to a used name is refused";
  EXPECT_TRUE(shown[0].Contains("two")) << shown[0];
  EXPECT_EQ(file_text(folder / "one"), "echo 1") << "nothing lost";
  EXPECT_EQ(file_text(folder / "two"), "echo 2");
  EXPECT_EQ(buttons(), (std::vector<std::string>{"one", "two"}));

  // An empty new name too.
  shown = with_dialogs([&] { menu("one", "编辑"); }, {{"", "echo 1"}});
  EXPECT_EQ(shown, (std::vector<wxString>{u("名称不能为空")}));

  // A free name: the file moves, the stripped text goes in, the button follows.
  shown = with_dialogs([&] { menu("one", "编辑"); }, {{wxString::FromUTF8("第一"), " echo 1b \n"}});
  EXPECT_TRUE(shown.empty());
  EXPECT_FALSE(fs::exists(folder / "one"));
  EXPECT_EQ(file_text(folder / "第一"), "echo 1b\n");
  EXPECT_EQ(buttons(), (std::vector<std::string>{"第一", "two"}));
  EXPECT_TRUE(commands()->cmd_bt_dict.contains("第一"));
  EXPECT_FALSE(commands()->cmd_bt_dict.contains("one"));
  kit::mFocusButton* renamed = commands()->cmd_bt_dict.at("第一");
  EXPECT_EQ(renamed->GetSize().GetWidth(), renamed->GetBestSize().GetWidth());

  // "删除" asks; on OK file and button go.
  shown = with_dialogs([&] { menu("two", "删除"); }, {});
  EXPECT_EQ(shown, (std::vector<wxString>{u("确认删除命令：two")}));
  EXPECT_FALSE(fs::exists(folder / "two"));
  EXPECT_EQ(buttons(), (std::vector<std::string>{"第一"}));
}

}  // namespace
}  // namespace harbix::workspace::ui
