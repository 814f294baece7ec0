#include "kit/mtooltip.h"

#include <wx/sizer.h>

namespace harbix::kit {

mtooltip::mtooltip(wxWindow* parent)
    : wxFrame(parent, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
              wxFRAME_NO_TASKBAR | wxSTAY_ON_TOP | wxFRAME_SHAPED | wxBORDER_NONE | wxFRAME_TOOL_WINDOW) {
  SetBackgroundColour(wxColour(255, 255, 225));
  text = new wxStaticText(this, wxID_ANY, "");
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(text, 0, wxALIGN_CENTER | wxALL, 3);
  SetSizer(sizer);
}

bool mtooltip::SetLabelText(const wxString& label) {
  text->SetLabel(label);
  Layout();
  SetSize(GetBestSize());
  return true;
}

}  // namespace harbix::kit
