// A page in the program's own web view, for the terminal-page benchmark: the terminal tab's
// page (shell_panel, with the engine prepared and the backend chosen as the program does)
// in a 1280 x 800 frame loads URL; once it has loaded, the script of SCRIPT_FILE runs in it,
// and `window.velnorBenchResult` is polled until it is a non-empty text, which is printed.
// DISPLAY must name an X server.
//   page_view URL SCRIPT_FILE [TIMEOUT_S]      (exit status 1 when the time ran out)
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/timer.h>
#include <wx/webview.h>
#include <wx/wx.h>

#include "app/ui/web_backend.h"
#include "workspace/ui/pages.h"

namespace {

using Clock = std::chrono::steady_clock;

class PageApp : public wxApp {
 public:
  bool OnInit() override {
    if (argc < 3) {
      std::fprintf(stderr, "usage: page_view URL SCRIPT_FILE [TIMEOUT_S]\n");
      return false;
    }
    url_ = argv[1];
    std::ifstream in(std::string(argv[2].utf8_str()), std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "page_view: cannot read %s\n", static_cast<const char*>(argv[2].utf8_str()));
      return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    script_ = wxString::FromUTF8(text.str());
    long seconds = 300;
    if (argc > 3) argv[3].ToLong(&seconds);
    deadline_ = Clock::now() + std::chrono::seconds(seconds);

    auto* frame = new wxFrame(nullptr, wxID_ANY, "page_view", wxDefaultPosition, wxSize(1280, 800));
    auto* page = new harbix::workspace::ui::shell_panel(frame, nullptr, url_, harbix::app::ui::get_web_backend());
    if (!page->web) return false;
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(page, 1, wxEXPAND);
    frame->SetSizer(sizer);
    web_ = page->web;
    web_->Bind(wxEVT_WEBVIEW_LOADED, [this](wxWebViewEvent&) {
      if (started_) return;
      started_ = true;
      if (!web_->RunScript(script_)) std::fprintf(stderr, "page_view: the script did not run\n");
      poll_.Start(100);
    });
    poll_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { check(); });
    frame->Show();
    return true;
  }

  int OnExit() override { return status_; }

 private:
  void check() {
    wxString out;
    if (web_->RunScript("window.velnorBenchResult || ''", &out) && !out.empty()) return finish(out, 0);
    if (Clock::now() > deadline_) finish("timeout", 1);
  }

  void finish(const wxString& text, int status) {
    poll_.Stop();
    std::printf("%s\n", static_cast<const char*>(text.utf8_str()));
    std::fflush(stdout);
    status_ = status;
    ExitMainLoop();
  }

  wxString url_, script_;
  wxWebView* web_ = nullptr;
  wxTimer poll_;
  bool started_ = false;
  int status_ = 0;
  Clock::time_point deadline_;
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(PageApp);

// The engine's process-wide settings first, as the program's main() makes them.
int main(int argc, char** argv) {
  harbix::app::ui::prepare_web_engine();
  return wxEntry(argc, argv);
}
