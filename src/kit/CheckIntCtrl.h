#pragma once
// An option of the form "[x] only the last [N] items": a check box (ticked at start), an
// integer field with a lower bound and a trailing text, in one row.

#include <wx/checkbox.h>
#include <wx/panel.h>
#include <wx/textctrl.h>

namespace harbix::kit {

class CheckIntCtrl : public wxPanel {
 public:
  CheckIntCtrl(wxWindow* parent, const wxString& head_text = "", const wxString& tail_text = "", long value = 1000,
               long min = 1);
  long GetValue() const;
  bool IsChecked() const { return cb->IsChecked(); }

  wxCheckBox* cb;
  wxTextCtrl* int_;  // the integer field (named "int" elsewhere; int is a keyword)
  long min_value;
};

}  // namespace harbix::kit
