#include "kit/mStaticBox.h"

#include "kit/look.h"
#include "kit/mLine.h"

namespace harbix::kit {

mStaticBox::mStaticBox(wxWindow* parent, const wxString& label) : wxBoxSizer(wxVERTICAL) {
  title = new wxStaticText(parent, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
  title->SetFont(program_font(12));
  line = new mLine(parent, wxHORIZONTAL, wxColour(52, 152, 219), parent->GetBackgroundColour(), true);
  line->SetMinSize(wxSize(-1, 7));
  line->SetInitialSize(wxSize(-1, 7));
  Add(title, 0, wxEXPAND | wxTOP, 2);
  Add(line, 0, wxEXPAND | wxBOTTOM, 2);
}

}  // namespace harbix::kit
