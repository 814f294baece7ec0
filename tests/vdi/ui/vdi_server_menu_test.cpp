// The server page's row menu through the real pointer and menu against the lab: "系统监测"
// opens the monitor on the row's live session without logging it in again (its terminal's
// shell stays), and logs a dead session in on a worker: on a frozen link the page goes on (a
// timer of the test keeps ticking), the row says it is connecting, and the login ends with its
// error after the configured timeout.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/timer.h>

#include "app/globals.h"
#include "app/gui_thread.h"
#include "gui/harness.h"
#include "gui/input.h"
#include "kit/mBitmapButton.h"
#include "kit/mULC_Report.h"
#include "kit/questions.h"
#include "ssh/channel.h"
#include "ssh/lab_env.h"
#include "ssh/ssh_client.h"
#include "support/fault_relay.h"
#include "vdi/ui/vdi_server_panel.h"
#include "vdi/vdi_db.h"
#include "workspace/ui/system_moniter.h"

namespace harbix::vdi::ui {
namespace {

using namespace std::chrono_literals;

const test::LabEnv& env() { return test::LabEnv::get(); }

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = 40s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    gui::settle();
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

std::vector<workspace::ui::system_moniter*> monitors() {
  std::vector<workspace::ui::system_moniter*> out;
  for (wxWindow* w : wxTopLevelWindows)
    if (auto* m = dynamic_cast<workspace::ui::system_moniter*>(w); m && !m->IsBeingDeleted()) out.push_back(m);
  return out;
}

class ServerMenuLab : public gui::GuiTest {
 protected:
  void SetUp() override {
    if (!env().up()) GTEST_SKIP() << "the lab is not up";
    GuiTest::SetUp();
    app::globals.timeout = 3;
    app::globals.keepalive = 0;  // the deadline, not the keepalive, ends the frozen waits
    app::globals.is_docker = false;
    app::globals.vdi_user = env()["LAB_VDI_USER"];
    app::globals.vdi_user_pwd = env()["LAB_VDI_USER_PWD"];
    vdi_db::Account account;
    account.password = [] { return env()["LAB_MYSQL_PWD"]; };
    db = std::make_shared<vdi_db>(account);
    db->set_host(env()["LAB_MYSQL_HOST"]);
    {
      app::GuiWaitAllowed set_up;  // the test's own connection; the page reads on its worker
      db->connect();
    }
    page = new vdi_server_panel(panel, db, std::make_shared<ssh::sshClient>());
    sizer->Add(page, 1, wxEXPAND);
    frame->SetSize(900, 400);
    show();
    page->refresh();
    ASSERT_TRUE(wait_until([&] { return !page->refreshing(); }, 20s));
    ASSERT_GE(page->row_buttons.size(), 1u);
  }
  void TearDown() override {
    for (auto* m : monitors()) m->Destroy();
    GuiTest::TearDown();
    if (session) session->close();
    app::globals.keepalive = 15;
    app::globals.timeout = 10;
  }
  // The row's "操作" button pressed with the pointer, then the entry chosen in its menu.
  void pick(const std::string& entry) {
    gui::MenuPick menu;
    // The cell draws the button; a click on the cell reaches it.
    wxRect cell = page->ulc->GetItemRect(page->ulc->item_of(page->ulc->row(0)), page->ulc->GetColumn(4));
    const auto labels = menu.pick(
        [&] { gui::click(page->ulc->GetMainWindow(), cell.GetPosition() + wxPoint(cell.width / 2, cell.height / 2)); },
        entry);
    ASSERT_FALSE(labels.empty()) << "the row menu came up";
  }
  std::string task() const { return page->ulc->GetItemText(0, 3).utf8_string(); }

  std::shared_ptr<vdi_db> db;
  vdi_server_panel* page = nullptr;
  std::shared_ptr<ssh::sshClient> session;
};

TEST_F(ServerMenuLab, SystemMonitorReusesTheRowsLiveSessionAndKeepsItsShell) {
  // The first row's node, as a session the page holds after "控制台" and a monitor before.
  session = std::make_shared<ssh::sshClient>(env()["LAB_COMPUTE1"], 22, env()["LAB_USER"], env()["LAB_USER_PWD"], 0);
  {
    app::GuiWaitAllowed set_up;
    session->connect();
  }
  page->row_buttons[0]->SetData(session);
  const auto shell = session->channel.get();
  ASSERT_TRUE(shell);

  pick("系统监测");
  ASSERT_TRUE(wait_until([&] { return monitors().size() == 1 && !monitors()[0]->loading(); }, 30s));
  EXPECT_EQ(monitors()[0]->GetTitle(), wxString::FromUTF8(env()["LAB_COMPUTE1"]));
  EXPECT_EQ(session->channel.get(), shell) << "no second login replaced the shell of the node's terminal";
  EXPECT_TRUE(session->is_connected());
  EXPECT_EQ(task(), "无");
}

TEST_F(ServerMenuLab, SystemMonitorOnADeadSessionBehindAFrozenLinkEndsWithTheLoginsError) {
  test::FaultRelay relay(env()["LAB_COMPUTE1"], 22);
  session =
      std::make_shared<ssh::sshClient>(relay.address(), relay.port(), env()["LAB_USER"], env()["LAB_USER_PWD"], 0);
  page->row_buttons[0]->SetData(session);
  relay.freeze();
  gui::DialogWatch dialogs;
  int ticks = 0;
  wxTimer tick;
  tick.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { ++ticks; });
  tick.Start(10);

  pick("系统监测");
  EXPECT_TRUE(page->logging_in(session)) << "the login runs on a worker";
  EXPECT_EQ(task(), "连接中");
  pick("系统监测");  // pressed again meanwhile: still one login
  const int ticks_at_start = ticks;
  ASSERT_TRUE(wait_until([&] { return !page->logging_in(session); }, 30s)) << "the login ends at its deadline";
  EXPECT_GT(ticks - ticks_at_start, 50) << "the timer ticked while the login waited";
  ASSERT_TRUE(wait_until([&] { return !dialogs.shown.empty() && !kit::questions().open(); }, 5s));
  const auto told = dialogs.take();
  ASSERT_EQ(told.size(), 1u) << "one login, one error";
  EXPECT_TRUE(told[0].StartsWith(wxString::FromUTF8("错误|"))) << told[0];
  EXPECT_TRUE(monitors().empty()) << "nothing opens after a failed login";
  EXPECT_EQ(task(), "无");
  tick.Stop();
  relay.pass();
}

}  // namespace
}  // namespace harbix::vdi::ui
