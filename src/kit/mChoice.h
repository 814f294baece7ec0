#pragma once
// A labelled drop-down row: a label and a borderless choice that takes the rest of the row,
// first item preselected. The row is a layout (box sizer) the owner adds to its own layout.

#include <vector>

#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace harbix::kit {

class mChoice : public wxBoxSizer {
 public:
  mChoice(wxWindow* parent, const wxString& st_label = "", const std::vector<wxString>& choice = {},
          const wxSize& st_size = wxDefaultSize, int font_size = 12);

  wxString GetStringSelection() const { return choice->GetStringSelection(); }
  bool SetStringSelection(const wxString& s) { return choice->SetStringSelection(s); }
  void Enable(bool enable = true) { choice->Enable(enable); }
  void Disable() { choice->Disable(); }
  void Hide();
  // Replaces every item and selects the first (none when the list is empty).
  void SetChoice(const std::vector<wxString>& choice_list);

  wxStaticText* st;
  wxChoice* choice;
};

}  // namespace harbix::kit
