#include "kit/CheckIntCtrl.h"

#include <algorithm>
#include <limits>

#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/valnum.h>

namespace harbix::kit {

CheckIntCtrl::CheckIntCtrl(wxWindow* parent, const wxString& head_text, const wxString& tail_text, long value,
                           long min)
    : wxPanel(parent), min_value(min) {
  cb = new wxCheckBox(this, wxID_ANY, head_text);
  cb->SetValue(true);
  wxIntegerValidator<long> validator;
  validator.SetMin(min);
  int_ = new wxTextCtrl(this, wxID_ANY, wxString::Format("%ld", value), wxDefaultPosition, wxSize(50, -1), 0,
                        validator);
  auto* tail = new wxStaticText(this, wxID_ANY, tail_text);
  auto* sizer = new wxBoxSizer(wxHORIZONTAL);
  sizer->Add(cb, 0, wxALIGN_CENTER_VERTICAL);
  sizer->Add(int_, 0, wxALIGN_CENTER_VERTICAL);
  sizer->Add(tail, 0, wxALIGN_CENTER_VERTICAL);
  SetSizer(sizer);
}

long CheckIntCtrl::GetValue() const {
  long v = min_value;
  if (!int_->GetValue().ToLong(&v)) v = min_value;
  return std::max(v, min_value);
}

}  // namespace harbix::kit
