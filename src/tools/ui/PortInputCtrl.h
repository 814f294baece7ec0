#pragma once
// A TCP port entry: digits only, at most five, kept within 1..65535. GUI thread only.

#include <wx/panel.h>
#include <wx/textctrl.h>

namespace harbix::tools::ui {

class PortInputCtrl : public wxPanel {
 public:
  PortInputCtrl(wxWindow* parent, const wxString& label = "", const wxSize& size = wxDefaultSize);

  int GetValue() const;  // 0 when the field holds no number
  void SetValue(int value);
  void SetValue(const wxString& value);
  bool IsValid() const;

  wxTextCtrl* input;
};

}  // namespace harbix::tools::ui
