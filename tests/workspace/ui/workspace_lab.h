#pragma once
// The workspace window under Xvfb with stand-in hosts: relays on their own loopback addresses
// in front of the lab's controller, so that a test can switch one host off and on without
// touching the shared lab. Each test file gives its hosts their own addresses and ports.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/generic/msgdlgg.h>

#include "app/globals.h"
#include "gui/harness.h"
#include "kit/mButton.h"
#include "kit/mGauge.h"
#include "kit/mHyperTreeList.h"
#include "kit/mInput.h"
#include "ssh/lab_env.h"
#include "ssh/ssh_client.h"
#include "support/host_relay.h"
#include "support/temp_dir.h"
#include "workspace/ui/auiNotebook.h"
#include "workspace/ui/ssh_panel.h"

namespace harbix::workspace::ui {

using namespace std::chrono_literals;

constexpr int kGreen = 0, kRed = 1, kYellow = 2;

class SshPanelLab : public gui::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    app::globals.timeout = 5;
    app::globals.max_thread = 4;
    app::globals.wssh_port = "1";  // no web terminal server here: the pages stay blank
    ssh_panel::Options options;
    customize(options);
    workspace = new ssh_panel(panel, options);
    workspace->SetMinSize(wxSize(1000, 600));
    sizer->Add(workspace, 1, wxEXPAND);
    show();
  }
  void TearDown() override {
    if (workspace) {
      workspace->close_all_ssh();
      workspace->connections->wait_background();
    }
    GuiTest::TearDown();
    app::globals.multi_ssh_conn.clear();
    app::globals.cur_conn = nullptr;
    std::filesystem::current_path(old_cwd_);
  }

  // A fixture's own hooks (the top-bar windows) before the workspace is built.
  virtual void customize(ssh_panel::Options& /*options*/) {}

  // Stand-in hosts 127.0.0.<first> ... on `port`, all relaying to the controller's SSH port.
  // Returns the port: `port`, or a later one when another run of the tests holds it.
  int start_hosts(int first, int count, int port) {
    return test::start_relays(hosts_, first, count, port, test::LabEnv::get()["LAB_CONTROLLER"], 22);
  }

  // Fills the form and presses "连接" with the real pointer.
  void connect(const std::string& count, const std::string& host, int port) {
    const auto& env = test::LabEnv::get();
    workspace->in_count->SetValue(count);
    workspace->in_host->SetValue(host);
    workspace->in_port->SetValue(std::to_string(port));
    workspace->in_user->SetValue(env["LAB_USER"]);
    workspace->in_password->SetValue(env["LAB_USER_PWD"]);
    if (workspace->bt_connect->IsShownOnScreen()) {
      gui::click(workspace->bt_connect, wxPoint(10, 10));
    } else {
      workspace->start_connect(workspace->form_values());
    }
  }

  static bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = 40s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      gui::settle();
      if (done()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return done();
  }

  std::vector<std::string> rows() const {
    std::vector<std::string> hosts;
    if (!workspace->tree->root) return hosts;
    for (const auto& child : workspace->tree->root->children) hosts.push_back(std::string(child->text(0).utf8_str()));
    return hosts;
  }
  int ball(const std::string& host) const { return workspace->treeNode_dict.at(host)->image; }
  wxString task(const std::string& host) const { return workspace->gauges.at(host)->left_txt; }
  // The row's login has ended: its first report (a ball, "连接中") came, and so did the last.
  bool settled(const std::string& host) const {
    return workspace->gauges.contains(host) && workspace->treeNode_dict.contains(host) && ball(host) >= 0 &&
           task(host) != wxString::FromUTF8("连接中");
  }
  std::vector<wxString> tabs() const {
    std::vector<wxString> labels;
    for (size_t i = 0; i < workspace->notebook->GetPageCount(); ++i)
      labels.push_back(workspace->notebook->GetPageText(i));
    return labels;
  }

  // Runs `action`, which shows a message dialog, and returns the dialog's text ("" if none).
  static wxString dialog_text(const std::function<void()>& action) { return gui::answer_message_dialog(action); }

  ssh_panel* workspace = nullptr;
  std::vector<std::unique_ptr<test::HostRelay>> hosts_;
  test::TempDir dir_;
  std::filesystem::path old_cwd_;
};

}  // namespace harbix::workspace::ui
