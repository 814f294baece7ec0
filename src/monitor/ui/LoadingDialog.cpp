#include "monitor/ui/LoadingDialog.h"

#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace harbix::monitor::ui {

LoadingDialog::LoadingDialog(wxWindow* parent, const wxString& loading_label)
    : wxDialog(parent, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxSTATIC_BORDER | wxSTAY_ON_TOP) {
  SetBackgroundColour(*wxWHITE);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  gauge = new wxGauge(this, wxID_ANY, 100, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL);
  gauge->Pulse();
  sizer->Add(gauge, 0, wxEXPAND | wxALL, 10);
  auto* label =
      new wxStaticText(this, wxID_ANY, loading_label, wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
  label->SetForegroundColour(wxColour(100, 100, 100));
  sizer->Add(label, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
  SetSizerAndFit(sizer);
  CentreOnParent();
  timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { gauge->Pulse(); });
  timer_.Start(100);
  Show();
}

LoadingDialog::~LoadingDialog() { timer_.Stop(); }

void LoadingDialog::Close() {
  timer_.Stop();
  Destroy();
}

}  // namespace harbix::monitor::ui
