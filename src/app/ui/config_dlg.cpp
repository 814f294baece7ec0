#include "app/ui/config_dlg.h"

#include <algorithm>

#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

namespace harbix::app::ui {
namespace {

const wxColour kPage(245, 245, 245);
const wxColour kLabel(70, 70, 70);

wxString u8(const char* s) { return wxString::FromUTF8(s); }

wxTextCtrl* text_field(wxWindow* parent, const std::string& value, int min_width, bool masked) {
  auto* t = new wxTextCtrl(parent, wxID_ANY, wxString::FromUTF8(value), wxDefaultPosition, wxDefaultSize,
                           masked ? wxTE_PASSWORD : 0);
  t->SetMinSize(wxSize(min_width, -1));
  t->SetBackgroundColour(*wxWHITE);
  t->SetForegroundColour(wxColour(50, 50, 50));
  return t;
}

void add_row(wxWindow* parent, wxFlexGridSizer* grid, const char* label, wxWindow* field) {
  auto* l = new wxStaticText(parent, wxID_ANY, u8(label));
  l->SetForegroundColour(kLabel);
  grid->Add(l, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  grid->Add(field, 0, wxEXPAND | wxALL, 5);
}

wxStaticBoxSizer* group(wxWindow* parent, const char* title) {
  auto* box = new wxStaticBoxSizer(wxVERTICAL, parent, u8(title));
  box->GetStaticBox()->SetForegroundColour(kLabel);
  return box;
}

}  // namespace

config_dlg::config_dlg(wxWindow* parent, long book_style) {
  SetSheetStyle(book_style | wxPROPSHEET_SHRINKTOFIT);
  SetSheetInnerBorder(0);
  SetSheetOuterBorder(0);
  Create(parent, wxID_ANY, u8("选项"), wxDefaultPosition, wxSize(500, 400));
  SetBackgroundColour(kPage);
  CreateButtons(wxOK | wxCANCEL);
  for (int id : {wxID_OK, wxID_CANCEL})
    if (auto* b = wxDynamicCast(FindWindow(id), wxButton)) {
      b->SetBackgroundColour(wxColour(0, 120, 215));
      b->SetForegroundColour(*wxWHITE);
    }
  wxBookCtrlBase* book = GetBookCtrl();
  book->SetBackgroundColour(kPage);
  const SettingsForm f = settings_form_from_globals();
  book->AddPage(session_page(book, f), u8("会话"));
  book->AddPage(vdi_page(book, f), u8("桌面云"));
  LayoutDialog();
  SetSize(wxSize(500, 400));
}

wxPanel* config_dlg::session_page(wxWindow* book, const SettingsForm& f) {
  auto* page = new wxPanel(book);
  page->SetBackgroundColour(kPage);
  auto* column = new wxBoxSizer(wxVERTICAL);

  auto* basic = group(page, "基本设置");
  auto* grid = new wxFlexGridSizer(3, 2, 10, 15);
  max_thread = new wxSpinCtrl(page, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 1, 60, f.max_thread);
  // At least 100 pixels wide; GTK's spin buttons need a little more for their two buttons.
  max_thread->SetMinSize(wxSize(std::max(100, max_thread->GetBestSize().x), -1));
  timeout = new wxSpinCtrl(page, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 1, 60, f.timeout);
  timeout->SetMinSize(wxSize(std::max(100, timeout->GetBestSize().x), -1));
  wssh_port = text_field(page, f.wssh_port, 100, false);
  add_row(page, grid, "最大并发连接数:", max_thread);
  add_row(page, grid, "连接超时(秒):", timeout);
  add_row(page, grid, "Velnor端口:", wssh_port);
  basic->Add(grid, 0, wxALL, 10);
  column->Add(basic, 0, wxEXPAND | wxALL, 5);

  auto* downloads = group(page, "下载设置");
  download_path = new kit::DirBrowseButton(page, wxID_ANY, u8("下载路径:"));
  download_path->SetValue(wxString::FromUTF8(f.download_path));
  downloads->Add(download_path, 0, wxEXPAND | wxALL, 10);
  column->Add(downloads, 0, wxEXPAND | wxALL, 5);

  page->SetSizer(column);
  return page;
}

wxPanel* config_dlg::vdi_page(wxWindow* book, const SettingsForm& f) {
  auto* page = new wxPanel(book);
  page->SetBackgroundColour(kPage);
  auto* column = new wxBoxSizer(wxVERTICAL);
  auto* system = group(page, "系统设置");
  auto* grid = new wxFlexGridSizer(5, 2, 10, 15);
  vdi_root_pwd = text_field(page, f.vdi_root_pwd, 200, true);
  docker_port = text_field(page, f.docker_port, 200, false);
  vdi_user = text_field(page, f.vdi_user, 200, false);
  vdi_user_pwd = text_field(page, f.vdi_user_pwd, 200, true);
  vdi_mysql_pwd = text_field(page, f.vdi_mysql_pwd, 200, true);
  add_row(page, grid, "Root密码:", vdi_root_pwd);
  add_row(page, grid, "Docker SSH端口:", docker_port);
  add_row(page, grid, "默认用户名:", vdi_user);
  add_row(page, grid, "默认用户密码:", vdi_user_pwd);
  add_row(page, grid, "数据库密码:", vdi_mysql_pwd);
  system->Add(grid, 0, wxALL, 10);
  column->Add(system, 0, wxEXPAND | wxALL, 5);
  page->SetSizer(column);
  return page;
}

SettingsForm config_dlg::form() const {
  SettingsForm f;
  f.max_thread = max_thread->GetValue();
  f.timeout = timeout->GetValue();
  f.wssh_port = wssh_port->GetValue().utf8_string();
  f.download_path = download_path->GetValue().utf8_string();
  f.vdi_root_pwd = vdi_root_pwd->GetValue().utf8_string();
  f.docker_port = docker_port->GetValue().utf8_string();
  f.vdi_user = vdi_user->GetValue().utf8_string();
  f.vdi_user_pwd = vdi_user_pwd->GetValue().utf8_string();
  f.vdi_mysql_pwd = vdi_mysql_pwd->GetValue().utf8_string();
  return f;
}

}  // namespace harbix::app::ui
