// The program's host-key questions as the engineer meets them: a login on a worker thread
// against the lab (through a relay of the test's own on 127.0.0.1) brings up the question on
// the GUI thread, and a click on its button decides the login and the data folder's
// known_hosts.
#include <gtest/gtest.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "app/globals.h"
#include "app/ui/host_key_prompt.h"
#include "gui/harness.h"
#include "ssh/error.h"
#include "ssh/known_hosts.h"
#include "ssh/known_hosts_fixture.h"
#include "ssh/lab_env.h"
#include "ssh/transport.h"
#include "support/host_relay.h"
#include "support/local_port.h"
#include "support/temp_dir.h"

namespace harbix::app::ui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class HostKeyPromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lab_.up()) GTEST_FAIL() << "the lab is not running: start it with scripts/lab up (or run scripts/test)";
    globals.host_key_checking = std::string("ask");
    install_host_key_checking();
  }
  void TearDown() override {
    stop_host_key_questions();
    ssh::install_program_host_keys(nullptr);
    for (wxWindow* w : wxTopLevelWindows) w->Destroy();
    gui::settle();
  }

  // A login as the program makes it, on a worker thread.
  std::future<std::string> log_in(int port) {
    return std::async(std::launch::async, [this, port]() -> std::string {
      ssh::LoginOptions o;
      o.host = "127.0.0.1";
      o.port = port;
      o.username = lab_["LAB_USER"];
      o.password = lab_["LAB_USER_PWD"];
      o.policy = ssh::program_host_keys();
      try {
        ssh::Transport::login(o)->close();
        return "logged in";
      } catch (const ssh::Error& e) {
        return e.what();
      }
    });
  }
  // Runs the GUI until the question is shown.
  static HostKeyDialog* question() {
    for (int i = 0; i < 3000; ++i) {
      for (wxWindow* w : wxTopLevelWindows)
        if (auto* d = dynamic_cast<HostKeyDialog*>(w); d && d->IsShown()) return d;
      gui::settle();
      std::this_thread::sleep_for(5ms);
    }
    return nullptr;
  }
  static std::string texts_of(wxWindow* dialog) {
    std::string all;
    for (wxWindow* c : dialog->GetChildren())
      if (auto* t = dynamic_cast<wxStaticText*>(c)) all += t->GetLabel().utf8_string() + "\n";
    return all;
  }
  // A real click; the button's dialog goes with it, so only the press waits on the window.
  static void press(wxWindow* dialog, const char* name) {
    wxWindow* button = dialog->FindWindow(name);
    ASSERT_TRUE(button) << name;
    gui::settle(dialog);
    gui::mouse_down(button, wxPoint(button->GetSize().x / 2, button->GetSize().y / 2));
    wxUIActionSimulator().MouseUp();
    gui::settle();
  }
  static std::string result_of(std::future<std::string>& login) {
    while (login.wait_for(5ms) != std::future_status::ready) gui::settle();
    return login.get();
  }

  const test::LabEnv& lab_ = test::LabEnv::get();
  test::TempDir dir_;
  test::ScopedEnv data_{"HARBIX_DATA_DIR", (dir_ / "data").string()};
  fs::path file_ = dir_ / "data" / "known_hosts";
};

TEST_F(HostKeyPromptTest, ANewHostIsAskedAboutOnTheGuiThreadAndTrustWritesTheDataFoldersKnownHosts) {
  const int port = test::free_local_port();
  test::HostRelay relay("127.0.0.1", port, lab_["LAB_CONTROLLER"], 22);
  const ssh::HostKey server = test::presented_key("127.0.0.1", port);
  const std::string name = "[127.0.0.1]:" + std::to_string(port);

  auto login = log_in(port);
  HostKeyDialog* dlg = question();
  ASSERT_TRUE(dlg) << "no question came";
  auto* list = dynamic_cast<wxListView*>(dlg->FindWindow("host_keys"));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->GetItemCount(), 1);
  EXPECT_EQ(list->GetItemText(0, 0).utf8_string(), name);
  EXPECT_EQ(list->GetItemText(0, 1).utf8_string(), server.type);
  EXPECT_EQ(list->GetItemText(0, 2).utf8_string(), server.sha256);
  EXPECT_FALSE(fs::exists(file_)) << "nothing is written before the answer";
  if (const char* shots = std::getenv("HARBIX_SHOTS")) gui::save_png(dlg, fs::path(shots) / "host_key_new.png");
  press(dlg, "trust");
  EXPECT_EQ(result_of(login), "logged in");
  EXPECT_EQ(test::keygen_find(name, file_).second, 0) << test::file_text(file_);

  // Known now: the next login asks nothing.
  auto again = log_in(port);
  EXPECT_EQ(result_of(again), "logged in");
  for (wxWindow* w : wxTopLevelWindows) EXPECT_FALSE(dynamic_cast<HostKeyDialog*>(w)) << "a second question";
}

TEST_F(HostKeyPromptTest, AChangedKeyShowsBothFingerprintsCancelRefusesAndOnlyReplaceChangesTheFile) {
  const int port = test::free_local_port();
  test::HostRelay relay("127.0.0.1", port, lab_["LAB_CONTROLLER"], 22);
  const ssh::HostKey server = test::presented_key("127.0.0.1", port);
  const ssh::HostKey before = test::presented_key(lab_["LAB_COMPUTE1"], 22);
  const std::string name = "[127.0.0.1]:" + std::to_string(port);
  fs::create_directories(file_.parent_path());
  const std::string stored = name + " " + before.type + " " + before.base64 + "\n";
  std::ofstream(file_) << stored;

  auto refused = log_in(port);
  HostKeyDialog* dlg = question();
  ASSERT_TRUE(dlg);
  const std::string shown = texts_of(dlg);
  EXPECT_NE(shown.find(server.sha256), std::string::npos) << shown;
  EXPECT_NE(shown.find(before.sha256), std::string::npos) << shown;
  EXPECT_FALSE(dlg->FindWindow("trust")) << "a changed key is never simply trusted";
  if (const char* shots = std::getenv("HARBIX_SHOTS")) gui::save_png(dlg, fs::path(shots) / "host_key_changed.png");
  press(dlg, "cancel");
  const std::string why = result_of(refused);
  EXPECT_NE(why.find(server.sha256), std::string::npos) << why;
  EXPECT_NE(why.find(before.sha256), std::string::npos) << why;
  EXPECT_EQ(test::file_text(file_), stored);

  auto replaced = log_in(port);
  dlg = question();
  ASSERT_TRUE(dlg);
  press(dlg, "replace");
  EXPECT_EQ(result_of(replaced), "logged in");
  EXPECT_EQ(test::file_text(file_), name + " " + server.type + " " + server.base64 + "\n");
}

}  // namespace
}  // namespace harbix::app::ui
