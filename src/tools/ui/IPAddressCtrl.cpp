#include "tools/ui/IPAddressCtrl.h"

#include <wx/sizer.h>
#include <wx/stattext.h>

namespace harbix::tools::ui {

void digits_only(wxTextCtrl* field) {
  field->Bind(wxEVT_CHAR, [](wxKeyEvent& e) {
    const int key = e.GetKeyCode();
    if (key < WXK_SPACE || key == WXK_DELETE || key == WXK_BACK || (key >= '0' && key <= '9') || key > WXK_START)
      e.Skip();
  });
}

IPAddressCtrl::IPAddressCtrl(wxWindow* parent, const wxString& label, const wxSize& size, IPAddressCtrl* linked)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, size), linked_ctrl(linked) {
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  if (!label.empty()) row->Add(new wxStaticText(this, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
  for (int i = 0; i < 4; ++i) {
    octets[static_cast<std::size_t>(i)] =
        new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxSize(40, -1), wxTE_CENTRE);
    auto* field = octets[static_cast<std::size_t>(i)];
    field->SetMaxLength(3);
    digits_only(field);
    field->Bind(wxEVT_TEXT, [this, i](wxCommandEvent&) { on_text(i); });
    row->Add(field, 0, wxALIGN_CENTER_VERTICAL);
    if (i < 3) row->Add(new wxStaticText(this, wxID_ANY, "."), 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 2);
  }
  SetSizerAndFit(row);
}

void IPAddressCtrl::on_text(int index) {
  auto* field = octets[static_cast<std::size_t>(index)];
  wxString value = field->GetValue();
  if (!value.empty()) {
    long n = 0;
    if (!value.ToLong(&n) || n < 0) {
      field->ChangeValue("");
      value.clear();
    } else if (n > 255) {
      value = "255";
      field->ChangeValue(value);
      field->SetInsertionPointEnd();
    } else if (value.size() > 1 && value[0] == '0') {
      value = wxString::Format("%ld", n);
      field->ChangeValue(value);
      field->SetInsertionPointEnd();
    }
  }
  if (index < 3 && linked_ctrl) linked_ctrl->octets[static_cast<std::size_t>(index)]->ChangeValue(value);
  if (value.size() >= 3 && index < 3) {
    auto* next = octets[static_cast<std::size_t>(index + 1)];
    next->SetFocus();
    next->SelectAll();
  }
}

wxString IPAddressCtrl::GetValue() const {
  return octets[0]->GetValue() + "." + octets[1]->GetValue() + "." + octets[2]->GetValue() + "." +
         octets[3]->GetValue();
}

void IPAddressCtrl::SetValue(const wxString& value) {
  if (value.empty()) return;
  wxArrayString parts = wxSplit(value, '.', '\0');
  if (parts.size() != 4) return;
  for (std::size_t i = 0; i < 4; ++i) octets[i]->SetValue(parts[i]);
}

bool IPAddressCtrl::IsValid() const {
  for (auto* o : octets) {
    long n = -1;
    wxString v = o->GetValue();
    if (v.empty() || !v.IsNumber() || !v.ToLong(&n) || n < 0 || n > 255) return false;
  }
  return true;
}

}  // namespace harbix::tools::ui
