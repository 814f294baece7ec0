#pragma once
// An IPv4 address entry of four octet fields that accept digits only, keep each octet within
// 0..255 without leading zeros, move on after three digits, and copy octets 1 to 3 into a
// linked entry (the end of a range follows its start). GUI thread only.

#include <array>

#include <wx/panel.h>
#include <wx/textctrl.h>

namespace harbix::tools::ui {

class IPAddressCtrl : public wxPanel {
 public:
  IPAddressCtrl(wxWindow* parent, const wxString& label = "", const wxSize& size = wxDefaultSize,
                IPAddressCtrl* linked_ctrl = nullptr);

  wxString GetValue() const;  // the four texts joined by "." (empty octets stay empty)
  // Ignores an empty text and one that is not four parts joined by ".".
  void SetValue(const wxString& value);
  bool IsValid() const;

  std::array<wxTextCtrl*, 4> octets{};
  IPAddressCtrl* linked_ctrl;

 private:
  void on_text(int index);
};

// Swallows every key but control characters, Delete, Backspace and digits.
void digits_only(wxTextCtrl* field);

}  // namespace harbix::tools::ui
