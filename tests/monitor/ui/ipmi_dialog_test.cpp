// The IPMI manager's real dialog under Xvfb against the lab's ipmitool on compute2, logged in
// as root on the container port (the in-band tool is root's): every tab fills from the
// buttons, the network settings go to the BMC and come back, the checks refuse before
// anything is sent, and a password with blanks and quotes reaches the tool as it was typed.
// The BMC state is copied aside before the tests and put back after them.
#include <chrono>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <wx/aui/auibook.h>
#include <wx/checkbox.h>
#include <wx/generic/msgdlgg.h>
#include <wx/listctrl.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "app/globals.h"
#include "app/validate.h"
#include "gui/harness.h"
#include "monitor/ipmi.h"
#include "monitor/ui/IPMIDialog.h"
#include "monitor/ui/LoadingDialog.h"
#include "monitor/ui/ModernButton.h"
#include "ssh/lab_env.h"
#include "ssh/ssh_client.h"
#include "support/temp_dir.h"
#include "workspace/ui/scp_panel.h"
#include "workspace/ui/ssh_panel.h"

namespace harbix::monitor::ui {
namespace {

using namespace std::chrono_literals;

wxString u(const char* text) { return wxString::FromUTF8(text); }

const test::LabEnv& env() { return test::LabEnv::get(); }

std::shared_ptr<ssh::sshClient> root_session() {
  auto conn =
      std::make_shared<ssh::sshClient>(env()["LAB_COMPUTE2"], env()["LAB_DOCKER_PORT"], "root", env()["LAB_ROOT_PWD"]);
  conn->connect(10);
  return conn;
}

const std::string& backup_file() {
  static const std::string file = "/root/harbix-ipmi-test-" + std::to_string(::getpid()) + ".json";
  return file;
}
constexpr const char* kState = "/usr/local/etc/lab/ipmi.json";

// Answers every message dialog that shows up while it lives, recording its text; the dialogs
// may come from results that arrive later.
class MessageAnswers {
 public:
  MessageAnswers() {
    timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
      for (wxWindow* w : wxTopLevelWindows)
        if (auto* box = dynamic_cast<wxGenericMessageDialog*>(w); box && box->IsModal()) {
          texts.push_back(box->GetMessage());
          box->EndModal(wxID_OK);
          return;
        }
    });
    timer_.Start(30);
  }
  std::vector<wxString> texts;

 private:
  wxTimer timer_;
};

// Answers each question box that shows up with the next of `replies` (wxID_YES, wxID_NO),
// recording its text.
class QuestionAnswers {
 public:
  explicit QuestionAnswers(std::vector<int> replies) : replies_(std::move(replies)) {
    timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
      for (wxWindow* w : wxTopLevelWindows)
        if (auto* box = dynamic_cast<wxGenericMessageDialog*>(w); box && box->IsModal()) {
          texts.push_back(box->GetMessage());
          box->EndModal(texts.size() <= replies_.size() ? replies_[texts.size() - 1] : wxID_NO);
          return;
        }
    });
    timer_.Start(30);
  }
  std::vector<wxString> texts;

 private:
  std::vector<int> replies_;
  wxTimer timer_;
};

class IpmiDialogLab : public gui::GuiTest {
 protected:
  static void SetUpTestSuite() {
    if (!env().up()) return;
    // ctest runs each case in a process of its own, maybe several at once: one at a time
    // changes the BMC, each from the state the one before put back.
    lock_fd = ::open("/tmp/harbix-ipmi-lab.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock_fd >= 0) ::flock(lock_fd, LOCK_EX);
    root_session()->recv(std::string("cp -p ") + kState + " " + backup_file());
  }
  static void TearDownTestSuite() {
    if (!env().up()) return;
    root_session()->recv(std::string("cp -p ") + backup_file() + " " + kState + " && rm -f " + backup_file());
    if (lock_fd >= 0) ::close(lock_fd);  // releases the lock
    lock_fd = -1;
  }
  static inline int lock_fd = -1;
  void SetUp() override {
    GuiTest::SetUp();
    if (!env().up()) GTEST_SKIP() << "the lab is not running (scripts/lab up)";
    conn = root_session();
    checker = root_session();
    dialog = new IPMIDialog(frame, conn);
    dialog->Show();
    gui::settle(dialog);
  }
  void TearDown() override {
    if (dialog) dialog->Destroy();
    gui::settle();
    if (conn) conn->close();
    if (checker) checker->close();
    GuiTest::TearDown();
  }

  // The button pressed with the real pointer on its tab, then the loop run until its answer.
  void press(int tab, wxButton* button) {
    dialog->notebook->SetSelection(tab);
    gui::settle(dialog);
    ASSERT_TRUE(button->IsShownOnScreen());
    gui::click(button, wxPoint(button->GetSize().x / 2, button->GetSize().y / 2));
    // While the command runs: the button is disabled and a wait box is up.
    for (int i = 0; i < 5 && dialog->running() == 0; ++i) gui::settle();
    if (dialog->running() > 0) {
      ++seen_running;
      EXPECT_FALSE(button->IsEnabled());
      EXPECT_EQ(wait_boxes(), 1);
    }
    wait_answered();
    EXPECT_TRUE(button->IsEnabled());
    EXPECT_EQ(wait_boxes(), 0);
  }
  static int wait_boxes() {
    int n = 0;
    for (wxWindow* w : wxTopLevelWindows)
      if (dynamic_cast<LoadingDialog*>(w) && !w->IsBeingDeleted()) ++n;
    return n;
  }
  void wait_answered() {
    const auto end = std::chrono::steady_clock::now() + 30s;
    // The command may not have started yet when the click's events are still queued.
    for (int i = 0; i < 5; ++i) gui::settle();
    while (dialog->running() > 0 && std::chrono::steady_clock::now() < end) {
      gui::settle();
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(dialog->running(), 0);
    gui::settle(dialog);
  }
  std::string bmc(const std::string& command) { return checker->recv(command); }
  std::vector<std::string> row(wxListCtrl* list, long item, int columns) {
    std::vector<std::string> out;
    for (int c = 0; c < columns; ++c) out.push_back(list->GetItemText(item, c).utf8_string());
    return out;
  }
  void save_shot(const char* name) {
    if (const char* shots = std::getenv("HARBIX_SHOTS")) {
      std::filesystem::create_directories(shots);
      gui::save_png(dialog, std::filesystem::path(shots) / name);
    }
  }

  std::shared_ptr<ssh::sshClient> conn, checker;
  IPMIDialog* dialog = nullptr;
  int seen_running = 0;
};

TEST_F(IpmiDialogLab, EveryTabFillsFromItsButton) {
  // Nothing is read when the dialog opens; the network tab starts with the box clear and the
  // fields enabled.
  EXPECT_EQ(dialog->system_fields[0]->GetValue(), "");
  EXPECT_EQ(dialog->sensor_list->GetItemCount(), 0);
  EXPECT_FALSE(dialog->dhcp_check->GetValue());
  EXPECT_TRUE(dialog->ip_input->IsEnabled() && dialog->subnet_input->IsEnabled() && dialog->gateway_input->IsEnabled());
  EXPECT_EQ(dialog->GetTitle(), u("IPMI管理控制台"));
  EXPECT_EQ(dialog->notebook->GetPageCount(), 6u);

  press(0, dialog->bt_refresh_system);
  // Two devices: the power supply's values overwrite the board's where both have them.
  EXPECT_EQ(dialog->system_fields[0]->GetValue(), "PSU1 FRU (ID 1)");
  EXPECT_EQ(dialog->system_fields[1]->GetValue(), "Rack Mount Chassis");
  EXPECT_EQ(dialog->system_fields[4]->GetValue(), "Mon Mar  4 08:00:00 2024");
  EXPECT_EQ(dialog->system_fields[5]->GetValue(), "Supermicro Power");
  EXPECT_EQ(dialog->system_fields[13]->GetValue(), "P1K62AJ0312");
  save_shot("ipmi-system.png");

  press(1, dialog->bt_refresh_sensors);
  ASSERT_EQ(dialog->sensor_list->GetItemCount(), 12);
  EXPECT_EQ(row(dialog->sensor_list, 0, 3), (std::vector<std::string>{"PS2 Status", "0x09", "cr"}));
  EXPECT_EQ(row(dialog->sensor_list, 11, 3), (std::vector<std::string>{"CPU1 Temp", "43 degrees C", "ok"}));

  press(2, dialog->bt_refresh_events);
  EXPECT_EQ(dialog->event_text->GetValue().utf8_string(), bmc("ipmitool sel list"));

  press(3, dialog->bt_get_network);
  EXPECT_FALSE(dialog->dhcp_check->GetValue());
  EXPECT_TRUE(dialog->ip_input->IsEnabled());
  EXPECT_TRUE(app::is_ipv4(dialog->ip_input->GetValue().utf8_string())) << dialog->ip_input->GetValue();
  EXPECT_TRUE(dialog->network_output->GetValue().Contains("IP Address Source"));

  press(4, dialog->bt_refresh_users);
  ASSERT_EQ(dialog->user_list->GetItemCount(), 2);
  EXPECT_EQ(row(dialog->user_list, 0, 6),
            (std::vector<std::string>{"2", "ADMIN", "false", "false", "true", "ADMINISTRATOR"}));
  save_shot("ipmi.png");
  EXPECT_GT(seen_running, 0) << "no command was seen under way";

  // The buttons darken under the pointer and come back when it leaves.
  ModernButton* button = dialog->bt_refresh_users;
  gui::mouse_move(dialog->user_list, wxPoint(5, 5));  // the press left the pointer on it
  gui::settle(dialog);
  EXPECT_EQ(button->GetBackgroundColour(), ModernButton::normal_colour());
  gui::mouse_move(button, wxPoint(5, 5));
  gui::settle(dialog);
  EXPECT_EQ(button->GetBackgroundColour(), ModernButton::hover_colour());
  gui::mouse_move(dialog->user_list, wxPoint(5, 5));
  gui::settle(dialog);
  EXPECT_EQ(button->GetBackgroundColour(), ModernButton::normal_colour());
}

TEST_F(IpmiDialogLab, StaticApplyReachesTheBmcAndDhcpLeavesTheFieldsAlone) {
  dialog->notebook->SetSelection(3);
  // DHCP first: the box set by the pointer disables the fields.
  gui::settle(dialog);
  gui::click(dialog->dhcp_check, wxPoint(8, dialog->dhcp_check->GetSize().y / 2));
  gui::settle(dialog);
  ASSERT_TRUE(dialog->dhcp_check->GetValue());
  EXPECT_FALSE(dialog->ip_input->IsEnabled());
  press(3, dialog->bt_apply_network);
  EXPECT_NE(bmc("ipmitool lan print").find("IP Address Source       : DHCP Address"), std::string::npos);

  // Read back with the box cleared and text in the fields: the DHCP source sets the box and
  // the fields keep what they showed.
  dialog->dhcp_check->SetValue(false);
  dialog->ip_input->Enable();
  dialog->ip_input->SetValue("1.1.1.1");
  press(3, dialog->bt_get_network);
  EXPECT_TRUE(dialog->dhcp_check->GetValue());
  EXPECT_FALSE(dialog->ip_input->IsEnabled());
  EXPECT_EQ(dialog->ip_input->GetValue(), "1.1.1.1");

  // Static: the four commands, each after the one before.
  gui::click(dialog->dhcp_check, wxPoint(8, dialog->dhcp_check->GetSize().y / 2));
  gui::settle(dialog);
  ASSERT_FALSE(dialog->dhcp_check->GetValue());
  ASSERT_TRUE(dialog->gateway_input->IsEnabled());
  dialog->ip_input->SetValue("10.20.30.40");
  dialog->subnet_input->SetValue("255.255.0.0");
  dialog->gateway_input->SetValue("10.20.0.1");
  const wxString shown = dialog->network_output->GetValue();
  press(3, dialog->bt_apply_network);
  EXPECT_EQ(parse_lan(bmc("ipmitool lan print")), (LanSettings{false, "10.20.30.40", "255.255.0.0", "10.20.0.1"}));
  EXPECT_EQ(dialog->network_output->GetValue(), shown) << "the apply leaves the raw output as it was";

  // A new read: box clear, fields enabled and filled from the BMC.
  dialog->ip_input->SetValue("");
  press(3, dialog->bt_get_network);
  EXPECT_FALSE(dialog->dhcp_check->GetValue());
  EXPECT_TRUE(dialog->ip_input->IsEnabled());
  EXPECT_EQ(dialog->ip_input->GetValue(), "10.20.30.40");
  EXPECT_EQ(dialog->subnet_input->GetValue(), "255.255.0.0");
  EXPECT_EQ(dialog->gateway_input->GetValue(), "10.20.0.1");
}

TEST_F(IpmiDialogLab, IncompleteStaticSettingsAreRefusedAndNothingIsSent) {
  const std::string before = bmc(std::string("sha256sum ") + kState);
  struct Case {
    const char *ip, *mask, *gateway;
  };
  const Case cases[] = {{"10.0.0.9", "255.255.255.0", ""},
                        {"10.0.0.9", "", "10.0.0.1"},
                        {"10.0.0.9; reboot", "255.255.255.0", "10.0.0.1"},
                        {"10.0.0.9", "255.255.255.0", "10.0.0.256"}};
  dialog->notebook->SetSelection(3);
  gui::settle(dialog);
  for (const Case& c : cases) {
    dialog->ip_input->SetValue(c.ip);
    dialog->subnet_input->SetValue(c.mask);
    dialog->gateway_input->SetValue(c.gateway);
    MessageAnswers messages;
    gui::click(dialog->bt_apply_network, wxPoint(10, 10));
    for (int i = 0; i < 100 && messages.texts.empty(); ++i) {
      gui::settle();
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(messages.texts, std::vector<wxString>{u("请填写完整的网络配置信息，没有网关则写0.0.0.0")})
        << c.ip << " " << c.mask << " " << c.gateway;
    EXPECT_EQ(dialog->running(), 0);
  }
  EXPECT_EQ(bmc(std::string("sha256sum ") + kState), before);
}

TEST_F(IpmiDialogLab, PasswordWithBlanksAndQuotesReachesTheToolUnchanged) {
  press(4, dialog->bt_refresh_users);
  ASSERT_GE(dialog->user_list->GetItemCount(), 1);
  ASSERT_EQ(dialog->user_list->GetItemText(0, 1), "ADMIN");
  dialog->user_list->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);

  // Each entry: what goes into the two fields, and the message that follows (none: sent).
  struct Case {
    std::string first, second;
    const char* message;
  };
  const std::string password = "a b \"c\" 'd' $(id) `x`;|&";
  const Case cases[] = {{"", "", "密码不能为空"},
                        {"one", "", "密码不能为空"},
                        {"one", "two", "两次输入的密码不一致"},
                        {password, password, nullptr}};
  for (const Case& c : cases) {
    wxString prompt;
    MessageAnswers messages;
    wxTimer fill;
    fill.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      for (wxWindow* w : wxTopLevelWindows) {
        auto* d = dynamic_cast<wxDialog*>(w);
        if (!d || !d->IsModal() || d->GetTitle() != u("修改密码")) continue;
        auto* first = dynamic_cast<wxTextCtrl*>(d->FindWindow("new_password"));
        auto* second = dynamic_cast<wxTextCtrl*>(d->FindWindow("confirm_password"));
        if (!first || !second) return;
        for (wxWindow* child : d->GetChildren())
          if (child->GetLabel().StartsWith(u("请输入"))) prompt = child->GetLabel();
        first->SetValue(wxString::FromUTF8(c.first));
        second->SetValue(wxString::FromUTF8(c.second));
        d->EndModal(wxID_OK);
        fill.Stop();
        return;
      }
    });
    fill.Start(30);
    wxCommandEvent menu_event;
    dialog->on_change_password(menu_event);
    fill.Stop();
    wait_answered();
    EXPECT_EQ(prompt, u("请输入ADMIN的新密码:"));
    if (c.message)
      EXPECT_EQ(messages.texts, std::vector<wxString>{u(c.message)});
    else
      EXPECT_TRUE(messages.texts.empty()) << messages.texts.front();
  }
  EXPECT_EQ(bmc("ipmitool user test 2 16 " + app::shell_quote(password)), "Success\n");
  // The password dialog is gone in every case.
  for (wxWindow* w : wxTopLevelWindows) EXPECT_NE(w->GetLabel(), u("修改密码"));
}

TEST_F(IpmiDialogLab, RightClickOnAUserOffersThePasswordChange) {
  press(4, dialog->bt_refresh_users);
  ASSERT_EQ(dialog->user_list->GetItemCount(), 2);
  wxRect second;
  ASSERT_TRUE(dialog->user_list->GetItemRect(1, second));
  const wxPoint at = dialog->user_list->ClientToScreen(second.GetPosition() + wxPoint(20, second.height / 2));

  // The menu's only entry is taken with the keys; the password dialog that follows is
  // cancelled, which sends nothing.
  wxString prompt;
  bool typed = false;
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    for (wxWindow* w : wxTopLevelWindows)
      if (auto* d = dynamic_cast<wxDialog*>(w); d && d->IsModal() && d->GetTitle() == u("修改密码")) {
        for (wxWindow* child : d->GetChildren())
          if (child->GetLabel().StartsWith(u("请输入"))) prompt = child->GetLabel();
        d->EndModal(wxID_CANCEL);
        timer.Stop();
        return;
      }
    if (!typed) {
      typed = true;
      wxUIActionSimulator keys;
      keys.Char(WXK_DOWN);
      keys.Char(WXK_RETURN);
    }
  });
  timer.Start(300);
  wxUIActionSimulator sim;
  sim.MouseMove(at);
  gui::settle();
  sim.MouseClick(wxMOUSE_BTN_RIGHT);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (prompt.empty() && std::chrono::steady_clock::now() < deadline) {
    gui::settle();
    std::this_thread::sleep_for(10ms);
  }
  timer.Stop();
  EXPECT_EQ(prompt, u("请输入operator的新密码:"));
  EXPECT_EQ(dialog->running(), 0);
}

TEST_F(IpmiDialogLab, ChannelFifteenListsThatChannelsUsers) {
  dialog->notebook->SetSelection(4);
  dialog->channel_input->SetValue(15);
  press(4, dialog->bt_refresh_users);
  // The tool refuses channels outside 1..15 and prints nothing then: rows mean it took 15.
  EXPECT_EQ(dialog->user_list->GetItemCount(), 2);
  EXPECT_EQ(dialog->channel_input->GetMax(), 15);
  EXPECT_EQ(dialog->channel_input->GetMin(), 1);
}

TEST_F(IpmiDialogLab, LostConnectionShowsTheErrorAndHandsItToTheTab) {
  conn->close();
  MessageAnswers messages;
  press(2, dialog->bt_refresh_events);
  for (int i = 0; i < 20 && messages.texts.empty(); ++i) {
    gui::settle();
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_TRUE(messages.texts[0].StartsWith(u("执行命令失败: "))) << messages.texts[0];
  EXPECT_FALSE(dialog->event_text->GetValue().empty());
  EXPECT_EQ(u("执行命令失败: ") + dialog->event_text->GetValue(), messages.texts[0]);
  EXPECT_TRUE(dialog->bt_refresh_events->IsEnabled());
}

// The power tab against the stand-in's chassis: every action asks first and a "No" sends
// nothing; off, a refused cycle, on, and PXE for the next boot only, used up by a reset.
TEST_F(IpmiDialogLab, PowerActionsAskFirstAndChangeTheChassisState) {
  constexpr int kPower = 5;
  auto power = [&] { return bmc("ipmitool chassis power status"); };
  press(kPower, dialog->bt_refresh_power);
  EXPECT_EQ(dialog->power_state->GetLabel(), u("开启"));
  EXPECT_EQ(dialog->boot_state->GetLabel(), u("无"));

  {
    QuestionAnswers no({wxID_NO});
    gui::click(dialog->bt_power_off, wxPoint(dialog->bt_power_off->GetSize().x / 2, 5));
    for (int i = 0; i < 500 && no.texts.empty(); ++i) gui::settle(), std::this_thread::sleep_for(10ms);
    ASSERT_EQ(no.texts.size(), 1u);
    EXPECT_EQ(no.texts[0], u("确定要对该服务器执行“强制关机”吗？"));
    for (int i = 0; i < 5; ++i) gui::settle();
    EXPECT_EQ(dialog->running(), 0) << "nothing runs after No";
    EXPECT_EQ(power(), "Chassis Power is on\n");
  }
  QuestionAnswers yes({wxID_YES, wxID_YES, wxID_YES, wxID_YES, wxID_YES});
  // The button asks first; its command runs once the answer came.
  auto asked = [&](wxButton* button) {
    const std::size_t before = yes.texts.size();
    dialog->notebook->SetSelection(kPower);
    gui::settle(dialog);
    gui::click(button, wxPoint(button->GetSize().x / 2, button->GetSize().y / 2));
    for (int i = 0; i < 500 && yes.texts.size() == before; ++i) gui::settle(), std::this_thread::sleep_for(10ms);
    ASSERT_EQ(yes.texts.size(), before + 1) << "no question";
    wait_answered();
  };
  asked(dialog->bt_power_off);
  EXPECT_EQ(power(), "Chassis Power is off\n");
  EXPECT_EQ(dialog->power_state->GetLabel(), u("关闭"));
  // A cycle of a server that is off: the controller refuses, the tab shows why.
  asked(dialog->bt_power_cycle);
  EXPECT_TRUE(dialog->power_output->GetValue().Contains("not supported in present state"))
      << dialog->power_output->GetValue();
  EXPECT_EQ(dialog->power_state->GetLabel(), u("关闭"));
  asked(dialog->bt_power_on);
  EXPECT_EQ(power(), "Chassis Power is on\n");
  EXPECT_EQ(dialog->power_state->GetLabel(), u("开启"));

  // PXE for the next boot only (the choices' first entries), shown in the state, gone after a reset.
  asked(dialog->bt_set_bootdev);
  EXPECT_EQ(dialog->boot_state->GetLabel(), u("PXE（仅下次启动）"));
  EXPECT_NE(bmc("ipmitool chassis bootparam get 5").find("Boot Device Selector : Force PXE"), std::string::npos);
  asked(dialog->bt_power_reset);
  EXPECT_EQ(dialog->boot_state->GetLabel(), u("无"));
  ASSERT_EQ(yes.texts.size(), 5u);
  EXPECT_EQ(yes.texts[3], u("确定将启动设备设为“PXE网络启动”（仅下次启动）吗？"));
  save_shot("ipmi_power.png");
}

// The workspace's "IPMI" button opens the dialog modally for the file browser's session.
TEST_F(IpmiDialogLab, WorkspaceButtonOpensTheDialogForTheBrowsersSession) {
  dialog->Destroy();
  dialog = nullptr;
  // The workspace writes its form to template.ini in the working folder when it goes.
  test::TempDir dir;
  const auto old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  auto* workspace = new workspace::ui::ssh_panel(panel, workspace::ui::ssh_panel::Options{});
  sizer->Add(workspace, 1, wxEXPAND);
  show();
  workspace->scp->init_file_tree(conn);
  bool opened = false;
  wxString serial;
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    for (wxWindow* w : wxTopLevelWindows)
      if (auto* d = dynamic_cast<IPMIDialog*>(w); d && d->IsModal()) {
        if (!opened) {
          opened = true;
          wxCommandEvent press(wxEVT_BUTTON, d->bt_refresh_system->GetId());
          d->on_refresh_system(press);
        } else if (d->running() == 0) {
          serial = d->system_fields[13]->GetValue();
          d->EndModal(wxID_CANCEL);
          timer.Stop();
        }
      }
  });
  timer.Start(50);
  workspace->open_ipmi();
  timer.Stop();
  workspace->Destroy();
  gui::settle();
  std::filesystem::current_path(old_cwd);
  EXPECT_TRUE(opened);
  EXPECT_EQ(serial, "P1K62AJ0312");
}

}  // namespace
}  // namespace harbix::monitor::ui
