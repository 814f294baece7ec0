// The FTP tool's panel in a real window under Xvfb: pressing its button starts a server on
// the chosen folder that real clients (curl) list, the question before stopping, the account
// mode, and the messages of a start that cannot happen.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <wx/generic/msgdlgg.h>
#include <wx/timer.h>
#include <boost/asio.hpp>

#include "gui/harness.h"
#include "kit/mButton.h"
#include "platform/process.h"
#include "tools/ui/ftp_panel.h"

namespace harbix::tools::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

wxString u(const char* text) { return wxString::FromUTF8(text); }

// Answers every modal message dialog that comes while it lives: the question before a stop
// with `answer`, the others with OK; the texts are recorded in order.
class Answers {
 public:
  explicit Answers(int answer = wxID_YES) : answer_(answer) {
    timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
      for (wxWindow* w : wxTopLevelWindows)
        if (auto* dlg = dynamic_cast<wxGenericMessageDialog*>(w); dlg && dlg->IsModal()) {
          texts.push_back(dlg->GetMessage());
          titles.push_back(dlg->GetTitle());
          dlg->EndModal(dlg->GetMessage() == u("FTP正在运行，确认退出吗？") ? answer_ : wxID_OK);
          return;
        }
    });
    timer_.Start(30);
  }
  std::vector<wxString> texts;
  std::vector<wxString> titles;

 private:
  int answer_;
  wxTimer timer_;
};

std::uint16_t free_port() {
  boost::asio::io_context io;
  // Free on every interface, as the tool's server listens: a port free on 127.0.0.1 alone may
  // be the local port of another program's connection from some other address.
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::address_v4::any(), 0});
  return a.local_endpoint().port();
}

class FtpPanelTest : public gui::GuiTest {
 protected:
  void SetUp() override {
    gui::GuiTest::SetUp();
    root = fs::temp_directory_path() / ("ftp_panel_test_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "share");
    std::ofstream(root / "share" / "image.iso") << "iso";
    std::ofstream(root / "share" / "logs.tar.gz") << "logs";
    ftp = new ftp_panel(panel);
    sizer->Add(ftp, 1, wxEXPAND);
    frame->SetClientSize(400, 300);
    show();
    port = free_port();
  }
  void TearDown() override {
    if (ftp->bt_ftp->GetLabel() == u("关闭FTP")) ftp->ftpd->stop_ftpd();
    gui::GuiTest::TearDown();
    fs::remove_all(root);
  }
  void press() {
    gui::click(ftp->bt_ftp, wxPoint(ftp->bt_ftp->GetSize().x / 2, ftp->bt_ftp->GetSize().y / 2));
    gui::settle(frame);
  }
  std::string url() const { return "ftp://127.0.0.1:" + std::to_string(port) + "/"; }
  platform::ProgramResult list(std::vector<std::string> login = {}) {
    std::vector<std::string> argv = {"curl", "-sS", "--max-time", "10"};
    argv.insert(argv.end(), login.begin(), login.end());
    argv.push_back(url());
    return platform::run_program(argv, 20s);
  }
  // Until curl's exit code is `code` (the server starts and stops on a thread of its own).
  platform::ProgramResult list_until(int code, std::vector<std::string> login = {}) {
    platform::ProgramResult r;
    for (int i = 0; i < 100; ++i) {
      r = list(login);
      if (r.exit_code == code) break;
      gui::settle();
      std::this_thread::sleep_for(50ms);
    }
    return r;
  }
  void choose_folder() {
    ftp->dir_picker->SetPath(wxString::FromUTF8(fs::canonical(root / "share").string()));
    ftp->port_input->SetValue(std::to_string(port));
  }

  fs::path root;
  ftp_panel* ftp = nullptr;
  std::uint16_t port = 0;
};

TEST_F(FtpPanelTest, StartsServingTheChosenFolderShowsItsAddressesAndStopsOnYes) {
  EXPECT_EQ(ftp->bt_ftp->GetLabel(), u("启动FTP"));
  EXPECT_EQ(ftp->port_input->GetValue(), "21");
  EXPECT_EQ(ftp->user_input->GetValue(), "user");
  EXPECT_FALSE(ftp->user_input->IsEditable());
  choose_folder();
  press();
  EXPECT_EQ(ftp->bt_ftp->GetLabel(), u("关闭FTP"));
  auto listed = list_until(0);
  ASSERT_EQ(listed.exit_code, 0);
  EXPECT_NE(listed.output.find("image.iso"), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find("logs.tar.gz"), std::string::npos) << listed.output;

  // One line per address the host name resolves to, each with the port from the field.
  wxString expected;
  for (const auto& address : host_ipv4_addresses()) {
    if (!expected.empty()) expected += "\n";
    expected += u("FTP地址:ftp://") + address + ":" + std::to_string(port);
  }
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(ftp->lb_addr->GetLabel(), expected);
  EXPECT_GT(ftp->lb_addr->GetSize().y, 0);
  gui::settle(frame);
  if (const char* shots = std::getenv("HARBIX_SHOTS")) {
    fs::create_directories(shots);
    gui::save_png(frame, fs::path(shots) / "tool-ftp.png");
  }

  Answers answers(wxID_YES);
  press();
  ASSERT_EQ(answers.texts.size(), 1u);
  EXPECT_EQ(answers.texts[0], u("FTP正在运行，确认退出吗？"));
  EXPECT_EQ(answers.titles[0], u("退出"));
  EXPECT_EQ(ftp->bt_ftp->GetLabel(), u("启动FTP"));
  EXPECT_EQ(ftp->lb_addr->GetLabel(), "");
  EXPECT_EQ(list_until(7).exit_code, 7);  // curl: could not connect

  // A stop followed by a start builds a new server.
  press();
  EXPECT_EQ(list_until(0).exit_code, 0);
}

TEST_F(FtpPanelTest, AnsweringNoKeepsTheServerRunning) {
  choose_folder();
  press();
  ASSERT_EQ(list_until(0).exit_code, 0);
  {
    Answers answers(wxID_NO);
    press();
    ASSERT_EQ(answers.texts.size(), 1u);
  }
  EXPECT_EQ(ftp->bt_ftp->GetLabel(), u("关闭FTP"));
  EXPECT_FALSE(ftp->lb_addr->GetLabel().empty());
  EXPECT_EQ(list().exit_code, 0);
}

TEST_F(FtpPanelTest, WithoutAFolderItOnlyAsksForOne) {
  Answers answers;
  press();
  ASSERT_EQ(answers.texts.size(), 1u);
  EXPECT_EQ(answers.texts[0], u("请选择FTP目录"));
  EXPECT_EQ(ftp->bt_ftp->GetLabel(), u("启动FTP"));
  EXPECT_EQ(ftp->lb_addr->GetLabel(), "");
}

TEST_F(FtpPanelTest, TheTickedBoxLetsOnlyTheTypedAccountIn) {
  gui::click(ftp->cb_account, wxPoint(8, ftp->cb_account->GetSize().y / 2));
  gui::settle(frame);
  ASSERT_TRUE(ftp->cb_account->IsChecked());
  EXPECT_TRUE(ftp->user_input->IsEditable());
  EXPECT_TRUE(ftp->pwd_input->IsEditable());
  ftp->user_input->SetValue("engineer");
  ftp->pwd_input->SetValue("field pass");
  choose_folder();
  press();
  EXPECT_EQ(list_until(0, {"-u", "engineer:field pass"}).exit_code, 0);
  EXPECT_EQ(list().exit_code, 67);  // anonymous refused
  EXPECT_EQ(list({"-u", "engineer:wrong"}).exit_code, 67);

  gui::click(ftp->cb_account, wxPoint(8, ftp->cb_account->GetSize().y / 2));
  gui::settle(frame);
  EXPECT_FALSE(ftp->user_input->IsEditable());
  EXPECT_FALSE(ftp->pwd_input->IsEditable());
}

TEST_F(FtpPanelTest, AStartThatCannotListenSaysWhy) {
  boost::asio::io_context io;
  // Held the way another server would hold it: listening on every interface, no sharing.
  boost::asio::ip::tcp::acceptor taken(io);
  taken.open(boost::asio::ip::tcp::v4());
  taken.bind({boost::asio::ip::address_v4::any(), port});
  taken.listen();
  struct Case {
    std::string port;
    const char* error;
  } cases[] = {{std::to_string(port), "Address already in use"}, {"abc", "abc"}, {"70000", "70000"}};
  for (const auto& c : cases) {
    choose_folder();
    ftp->port_input->SetValue(c.port);
    Answers answers;
    press();
    for (int i = 0; i < 200 && answers.texts.empty(); ++i) {
      gui::settle();
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(answers.texts.size(), 1u) << c.port;
    EXPECT_TRUE(answers.texts[0].StartsWith(u("FTP启动失败："))) << answers.texts[0];
    EXPECT_NE(answers.texts[0].find(c.error), wxString::npos) << answers.texts[0];
    EXPECT_EQ(ftp->bt_ftp->GetLabel(), u("启动FTP"));
    EXPECT_EQ(ftp->lb_addr->GetLabel(), "");
  }
}

}  // namespace
}  // namespace harbix::tools::ui
