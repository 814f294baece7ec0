#include "kit/mChoice.h"

#include <wx/arrstr.h>

#include "kit/look.h"

namespace harbix::kit {
namespace {
wxArrayString to_array(const std::vector<wxString>& v) {
  wxArrayString a;
  for (const auto& s : v) a.Add(s);
  return a;
}
}  // namespace

mChoice::mChoice(wxWindow* parent, const wxString& st_label, const std::vector<wxString>& items,
                 const wxSize& st_size, int font_size)
    : wxBoxSizer(wxHORIZONTAL) {
  st = new wxStaticText(parent, wxID_ANY, st_label, wxDefaultPosition, st_size, wxALIGN_CENTRE_HORIZONTAL);
  st->SetFont(program_font(font_size, false));
  choice = new wxChoice(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, to_array(items), wxBORDER_NONE);
  if (!items.empty()) choice->SetSelection(0);
  Add(st, 0, wxALIGN_CENTER_VERTICAL);
  Add(choice, 1, wxALIGN_CENTER_VERTICAL | wxLEFT, 5);
}

void mChoice::Hide() {
  st->Hide();
  choice->Hide();
}

void mChoice::SetChoice(const std::vector<wxString>& choice_list) {
  choice->Set(to_array(choice_list));
  if (!choice_list.empty()) choice->SetSelection(0);
}

}  // namespace harbix::kit
