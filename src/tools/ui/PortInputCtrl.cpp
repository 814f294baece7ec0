#include "tools/ui/PortInputCtrl.h"

#include <wx/sizer.h>
#include <wx/stattext.h>

#include "tools/ui/IPAddressCtrl.h"

namespace harbix::tools::ui {

PortInputCtrl::PortInputCtrl(wxWindow* parent, const wxString& label, const wxSize& size)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, size) {
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  if (!label.empty()) row->Add(new wxStaticText(this, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
  input = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxSize(60, 23), wxTE_CENTRE);
  input->SetMaxLength(5);
  digits_only(input);
  input->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
    wxString v = input->GetValue();
    if (v.empty()) return;
    long n = 0;
    if (!v.ToLong(&n))
      input->ChangeValue("");
    else if (n > 65535)
      input->ChangeValue("65535");
    else if (n < 1)
      input->ChangeValue("1");
    else if (v[0] == '0')
      input->ChangeValue(wxString::Format("%ld", n));
    else
      return;
    input->SetInsertionPointEnd();
  });
  row->Add(input, 0, wxALIGN_CENTER_VERTICAL);
  SetSizerAndFit(row);
}

int PortInputCtrl::GetValue() const {
  long n = 0;
  return input->GetValue().ToLong(&n) ? static_cast<int>(n) : 0;
}

void PortInputCtrl::SetValue(int value) { input->SetValue(wxString::Format("%d", value)); }
void PortInputCtrl::SetValue(const wxString& value) { input->SetValue(value); }

bool PortInputCtrl::IsValid() const {
  int n = GetValue();
  return n >= 1 && n <= 65535;
}

}  // namespace harbix::tools::ui
