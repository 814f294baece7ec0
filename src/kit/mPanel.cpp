#include "kit/mPanel.h"

#include "kit/look.h"

namespace harbix::kit {

mPanel::mPanel(wxWindow* parent, const wxString& label)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_SIMPLE) {
  sizer = new wxBoxSizer(wxVERTICAL);
  title = new wxStaticText(this, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE);
  title->SetFont(program_font(12));
  title->SetForegroundColour(*wxWHITE);
  title->SetBackgroundColour(wxColour("#2980b9"));
  sizer->Add(title, 0, wxEXPAND);
  SetSizer(sizer);
}

}  // namespace harbix::kit
