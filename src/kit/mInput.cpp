#include "kit/mInput.h"

#include "kit/look.h"

namespace harbix::kit {

mInput::mInput(wxWindow* parent, wxWindowID id, const wxString& st_label, const wxString& tc_label,
               const wxSize& st_size, const wxSize& tc_size, int font_size, const wxString& color, bool password,
               long border)
    : wxBoxSizer(wxHORIZONTAL) {
  st = new wxStaticText(parent, wxID_ANY, st_label, wxDefaultPosition, st_size,
                        wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
  st->SetBackgroundColour(wxColour(color));
  st->SetForegroundColour(wxColour("#ffffff"));
  st->SetFont(program_font(font_size));
  tc = new wxTextCtrl(parent, id, tc_label, wxDefaultPosition, tc_size, border | (password ? wxTE_PASSWORD : 0));
  tc->SetFont(program_font(10, false));
  Add(st, 0, wxEXPAND);
  Add(tc, 1, wxEXPAND);
}

void mInput::Hide() {
  st->Hide();
  tc->Hide();
}

void mInput::Show() {
  st->Show();
  tc->Show();
}

}  // namespace harbix::kit
