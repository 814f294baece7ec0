#include <signal.h>

#include <gtest/gtest.h>
#include <wx/generic/msgdlgg.h>
#include <wx/thread.h>

#include <atomic>

#include "app/ui/update_prompt.h"
#include "gui/harness.h"
#include "kit/gui_post.h"
#include "support/temp_dir.h"

namespace harbix::app::ui {
namespace {

// A one-request HTTP server on a free loopback port serving `body` as /version.
class VersionServer {
 public:
  explicit VersionServer(const std::string& body) {
    test::write_file(dir_ / "version", body);
    std::string cmd = "cd " + dir_.path().string() +
                      " && python3 -c 'import http.server,socketserver\n"
                      "h=http.server.SimpleHTTPRequestHandler\nh.log_message=lambda *a:None\n"
                      "s=socketserver.TCPServer((\"127.0.0.1\",0),h)\n"
                      "print(s.server_address[1],flush=True)\ns.handle_request()' & echo $!";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p && std::fscanf(p, "%d %d", &pid_, &port_) != 2) port_ = 0;
    if (p) ::pclose(p);
  }
  ~VersionServer() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  test::TempDir dir_;
  int pid_ = 0, port_ = 0;
};

// Runs the check the way the program does and says whether it posted the prompt.
bool posts_prompt(const std::string& body) {
  VersionServer server(body);
  std::atomic<bool> posted{false};
  auto check = start_update_check(server.url(), [&](std::function<void()>) { posted = true; },
                                  std::make_shared<Latest>());
  check->wait();
  return posted;
}

TEST(UpdatePrompt, OnlyAGreaterBuildNumberPromptsAndOkOpensTheDownloadPage) {
  EXPECT_TRUE(posts_prompt("250215\n"));
  EXPECT_FALSE(posts_prompt("250214\n"));
  EXPECT_FALSE(posts_prompt(""));
  EXPECT_EQ(start_update_check("", [](std::function<void()>) { ADD_FAILURE(); }, std::make_shared<Latest>()),
            nullptr);

  wxString message, extended;
  wxTheApp->CallAfter([&] {
    for (wxWindow* w : wxTopLevelWindows)
      if (auto* dlg = dynamic_cast<wxGenericMessageDialog*>(w)) {
        message = dlg->GetMessage();
        extended = dlg->GetExtendedMessage();
        dlg->EndModal(wxID_OK);
      }
  });
  wxString opened;
  EXPECT_TRUE(show_update_prompt({250215, "http://updates.example.invalid/harbix"},
                                 [&](const wxString& url) { opened = url; }));
  EXPECT_EQ(message, wxString::FromUTF8("发现新版本"));
  EXPECT_EQ(extended, wxString::FromUTF8("是否前往 http://updates.example.invalid/harbix 下载最新版本？"));
  EXPECT_EQ(opened, "http://updates.example.invalid/harbix");
}

// The answer comes after the main window has closed (the program is ending): it is dropped.
// (What it would show is the prompt above; here the offer is only recorded, on the GUI thread.)
TEST(UpdatePrompt, AnOfferForAWindowThatIsGoneIsDropped) {
  struct Frame : wxFrame {
    Frame() : wxFrame(nullptr, wxID_ANY, "main") {}
    kit::WindowLife life;
  };
  struct Case {
    const char* name;
    bool close_first;
    bool offered;
  } const cases[] = {{"window still open", false, true}, {"window closed", true, false}};
  for (const auto& c : cases) {
    VersionServer server("250215\n");
    auto* frame = new Frame;
    frame->Show();
    gui::settle(frame);
    bool offered = false;
    auto check = app::start_update_check(server.url(), frame->life.poster(), std::make_shared<Latest>(),
                                         [&](const UpdateOffer& offer) {
                                           EXPECT_TRUE(wxIsMainThread());
                                           EXPECT_EQ(offer.build, 250215);
                                           offered = true;
                                         });
    ASSERT_TRUE(check);
    check->wait();  // the offer is posted; the GUI thread has not run it yet
    if (c.close_first) delete frame;  // gone now, not at the next idle time as with Destroy
    gui::settle();
    EXPECT_EQ(offered, c.offered) << c.name;
    if (!c.close_first) frame->Destroy();
    gui::settle();
  }
}

}  // namespace
}  // namespace harbix::app::ui
