// The reference for the start-up benchmark: a bare frame holding one web view, reporting its
// first paint the way the program does ("first-paint <Unix time in ms>") and ending.
#include <chrono>
#include <cstdio>

#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/webview.h>
#include <wx/wx.h>

class RefApp : public wxApp {
 public:
  bool OnInit() override {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "reference", wxDefaultPosition, wxSize(1024, 720));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* view = wxWebView::New(frame, wxID_ANY, "about:blank");
    sizer->Add(view, 1, wxEXPAND);
    frame->SetSizer(sizer);
    frame->Bind(wxEVT_PAINT, [frame](wxPaintEvent& e) {
      e.Skip();
      static bool done = false;
      if (done) return;
      done = true;
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count();
      std::printf("first-paint %lld\n", static_cast<long long>(ms));
      std::fflush(stdout);
      frame->CallAfter([frame] { frame->Close(true); });
    });
    frame->Show();
    return true;
  }
};

wxIMPLEMENT_APP(RefApp);
