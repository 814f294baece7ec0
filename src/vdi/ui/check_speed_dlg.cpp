#include "vdi/ui/check_speed_dlg.h"

#include <charconv>

#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/validate.h"
#include "kit/dialogs.h"
#include "kit/mButton.h"
#include "vdi/storage.h"

namespace harbix::vdi::ui {

namespace {
wxString u8(const char* s) { return wxString::FromUTF8(s); }
}  // namespace

check_speed_dlg::check_speed_dlg(wxWindow* parent) : wxDialog(parent, wxID_ANY, u8("存储测试设置")) {
  SetBackgroundColour(*wxWHITE);
  auto* grid = new wxFlexGridSizer(2, 8, 8);
  grid->AddGrowableCol(1);
  grid->Add(new wxStaticText(this, wxID_ANY, u8("测试目录：")), 0, wxALIGN_CENTER_VERTICAL);
  // The lab's and the platform's data file system; any folder on the storage mount will do.
  tc_folder = new wxTextCtrl(this, wxID_ANY, "/opt/sata", wxDefaultPosition, wxSize(220, -1));
  grid->Add(tc_folder, 1, wxEXPAND);
  grid->Add(new wxStaticText(this, wxID_ANY, u8("文件大小(MB)：")), 0, wxALIGN_CENTER_VERTICAL);
  tc_size = new wxTextCtrl(this, wxID_ANY, "1024", wxDefaultPosition, wxSize(220, -1));
  grid->Add(tc_size, 1, wxEXPAND);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  bt_ok = new kit::mButton(this, u8("确定"), wxColour(255, 255, 255), wxDefaultSize, wxID_ANY, std::nullopt, "black");
  bt_cancel =
      new kit::mButton(this, u8("取消"), wxColour(255, 255, 255), wxDefaultSize, wxID_ANY, std::nullopt, "black");
  buttons->Add(bt_ok);
  buttons->Add(bt_cancel, 0, wxLEFT, 10);

  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(grid, 0, wxEXPAND | wxALL, 10);
  column->Add(buttons, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 10);
  SetSizerAndFit(column);
  Centre();
  bt_ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_ok(); });
  bt_cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); });
}

std::optional<SpeedTestSettings> check_speed_dlg::settings() const {
  SpeedTestSettings s;
  s.folder = tc_folder->GetValue().utf8_string();
  const std::string size = tc_size->GetValue().utf8_string();
  if (!app::is_safe_absolute_path(s.folder) || !app::is_whole_number(size)) return std::nullopt;
  const auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), s.mib);
  if (ec != std::errc() || end != size.data() + size.size() || s.mib < 1 || s.mib > kSpeedTestMaxMib)
    return std::nullopt;
  return s;
}

void check_speed_dlg::on_ok() {
  if (!settings()) {
    kit::mMessageBox(u8("非法输入"));
    return;
  }
  EndModal(wxID_OK);
}

}  // namespace harbix::vdi::ui
