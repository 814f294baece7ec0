#include "vdi/ui/vdi_instance_panel.h"

#include <wx/sizer.h>
#include <wx/stattext.h>

#include "kit/look.h"
#include "kit/mButton.h"

namespace harbix::vdi::ui {

vdi_instance_panel::vdi_instance_panel(wxWindow* parent) : wxPanel(parent) {
  SetBackgroundColour(kit::to_colour(app::globals.panel_bgcolor));
  auto* column = new wxBoxSizer(wxVERTICAL);
  auto* top = new wxBoxSizer(wxHORIZONTAL);
  auto* label = new wxStaticText(this, wxID_ANY, wxString::FromUTF8("桌面名："));
  label->SetFont(kit::program_font(10, false));
  top->Add(label, 0, wxALIGN_CENTER_VERTICAL);
  choice = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxSize(100, 25));
  top->Add(choice, 0, wxALIGN_CENTER_VERTICAL);
  top->AddSpacer(10);
  bt_console = new kit::mButton(this, wxString::FromUTF8("查看桌面"), "blue", wxSize(80, 25));
  bt_xml = new kit::mButton(this, wxString::FromUTF8("xml配置"), "blue", wxSize(80, 25));
  bt_log = new kit::mButton(this, wxString::FromUTF8("qemu日志"), "blue", wxSize(80, 25));
  for (auto* b : {bt_console, bt_xml, bt_log}) {
    top->Add(b, 0, wxRIGHT, 5);
    b->Disable();  // the actions come with the node work of the inspector
  }
  column->Add(top, 0, wxALL, 5);

  auto* body = new wxPanel(this);
  body->SetBackgroundColour(*wxWHITE);
  auto* grid = new wxFlexGridSizer(2, 5, 10);
  grid->AddGrowableCol(1);
  const char* captions[] = {"名称", "UUID", "宿主机", "系统盘", "数据盘", "系统盘模板", "数据盘模板"};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    auto* caption = new wxStaticText(body, wxID_ANY, wxString::FromUTF8(captions[i]) + ":");
    caption->SetFont(kit::program_font(9, false));
    caption->SetForegroundColour(wxColour(80, 80, 80));
    grid->Add(caption, 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL);
    fields[i] = new wxTextCtrl(body, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_READONLY | wxBORDER_NONE);
    fields[i]->SetFont(kit::program_font(9, false));
    fields[i]->SetBackgroundColour(wxColour(245, 245, 245));
    grid->Add(fields[i], 1, wxEXPAND);
  }
  auto* body_sizer = new wxBoxSizer(wxVERTICAL);
  body_sizer->Add(grid, 1, wxEXPAND | wxALL, 5);
  body->SetSizer(body_sizer);
  column->Add(body, 0, wxEXPAND | wxALL, 5);
  SetSizer(column);
  choice->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { show(choice->GetSelection()); });
}

void vdi_instance_panel::DeleteAllItems() {
  instances.clear();
  choice->Clear();
  for (auto* f : fields) f->Clear();
}

void vdi_instance_panel::addRow(const InstInfo& inst_info) {
  instances.push_back(inst_info);
  choice->Append(wxString::FromUTF8(inst_info.name));
  if (instances.size() == 1) {
    choice->SetSelection(0);
    show(0);
  }
}

void vdi_instance_panel::show(int index) {
  if (index < 0 || std::size_t(index) >= instances.size()) return;
  const auto values = instances[std::size_t(index)].values();
  for (std::size_t i = 0; i < fields.size(); ++i) fields[i]->ChangeValue(wxString::FromUTF8(values[i]));
}

}  // namespace harbix::vdi::ui
