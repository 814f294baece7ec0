#include "vdi/ui/vdi_chSubnet.h"

#include <wx/sizer.h>
#include <wx/stattext.h>

#include "kit/look.h"
#include "kit/mButton.h"
#include "kit/mChoice.h"
#include "kit/mInput.h"

namespace harbix::vdi::ui {

namespace {

wxBoxSizer* ok_cancel(wxWindow* parent) {
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(new kit::mButton(parent, wxString::FromUTF8("确定"), "deepgreen", wxDefaultSize, wxID_OK));
  row->AddSpacer(10);
  row->Add(new kit::mButton(parent, wxString::FromUTF8("取消"), "red", wxDefaultSize, wxID_CANCEL));
  return row;
}

}  // namespace

vdi_chSubnet::vdi_chSubnet(const wxString& name)
    : wxDialog(nullptr, wxID_ANY, wxString::FromUTF8("修改子网掩码")) {
  SetBackgroundColour(*wxWHITE);
  auto* column = new wxBoxSizer(wxVERTICAL);
  auto* title = new wxStaticText(this, wxID_ANY, wxString::FromUTF8("子网名称：") + name);
  title->SetFont(kit::program_font(12, true));
  column->Add(title, 0, wxALL, 10);
  mask = new kit::mInput(this, wxID_ANY, wxString::FromUTF8("子网掩码"), "", wxSize(80, 25), wxSize(160, 25));
  column->Add(mask, 0, wxLEFT | wxRIGHT | wxEXPAND, 10);
  column->Add(ok_cancel(this), 0, wxALL | wxALIGN_CENTER, 10);
  SetSizerAndFit(column);
  CentreOnScreen();
}

vdi_chClass::vdi_chClass(const wxString& label, const std::vector<wxString>& pools)
    : wxDialog(nullptr, wxID_ANY, wxString::FromUTF8("修改教室")) {
  SetBackgroundColour(*wxWHITE);
  auto* column = new wxBoxSizer(wxVERTICAL);
  auto* title = new wxStaticText(this, wxID_ANY, wxString::FromUTF8("设置场景：") + label);
  title->SetFont(kit::program_font(12, false));
  column->Add(title, 0, wxALL, 10);
  choice = new kit::mChoice(this, wxString::FromUTF8("选择教室："), pools);
  column->Add(choice, 0, wxLEFT | wxRIGHT | wxEXPAND, 10);
  column->Add(ok_cancel(this), 0, wxALL | wxALIGN_CENTER, 20);
  SetSizerAndFit(column);
  CentreOnScreen();
}

}  // namespace harbix::vdi::ui
