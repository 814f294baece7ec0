#pragma once
// A labelled input row: a coloured label block and a single-line text field that takes the
// rest of the row. The row is a layout (box sizer) the owner adds to its own layout.

#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace harbix::kit {

class mInput : public wxBoxSizer {
 public:
  mInput(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& st_label = "", const wxString& tc_label = "",
         const wxSize& st_size = wxDefaultSize, const wxSize& tc_size = wxDefaultSize, int font_size = 12,
         const wxString& color = "#95a5a6", bool password = false, long border = wxBORDER_NONE);

  wxString GetValue() const { return tc->GetValue(); }
  void SetValue(const wxString& value) { tc->SetValue(value); }
  void Hide();
  void Show();
  void Enable(bool enable = true) { tc->Enable(enable); }
  void Disable() { tc->Disable(); }

  wxStaticText* st;
  wxTextCtrl* tc;
};

}  // namespace harbix::kit
