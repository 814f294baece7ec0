#include "app/ui/MyMenuBar.h"

namespace harbix::app::ui {

MyMenuBar::MyMenuBar(wxWindow* parent) : wxPanel(parent, wxID_ANY) {
  SetBackgroundColour(*wxWHITE);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  bt_ssh = add_button(row, "ssh", "SSH");
  bt_vdi = add_button(row, "deskora", "云桌面");
  bt_tools = add_button(row, "tools", "工具箱");
  divider = new kit::mLine(this, wxVERTICAL, wxColour(177, 177, 177));
  divider->SetMinSize(wxSize(1, -1));
  row->Add(divider, 0, wxEXPAND | wxALL, 5);
  bt_sftp = add_button(row, "sftp", "文件传输");
  bt_moniter = add_button(row, "bt_moniter", "系统监控");
  bt_shellonly = add_button(row, "ssh_only", "精简模式");
  bt_split = add_button(row, "split", "分屏显示");
  bt_ipmi = add_button(row, "ipmi", "IPMI");
  bt_vdi_refresh = add_button(row, "vdi_refresh", "刷新");
  bt_vdi_disconnect = add_button(row, "vdi_disconnect", "断开连接");
  row->AddStretchSpacer(1);
  bt_showlog = add_button(row, "showlog", "错误日志");
  bt_config = add_button(row, "config", "设置");
  SetSizer(row);
  show_mode(false);
}

kit::mBitmapButton* MyMenuBar::add_button(wxBoxSizer* row, const char* icon, const char* caption) {
  auto* b = new kit::mBitmapButton(this, icon, wxString::FromUTF8(caption), "vertical", wxSize(60, 40));
  row->Add(b, 0, wxALIGN_CENTER_VERTICAL);
  return b;
}

void MyMenuBar::show_mode(bool vdi) {
  vdi_mode_ = vdi;
  for (auto* b : {bt_sftp, bt_moniter, bt_shellonly, bt_split, bt_ipmi}) b->Show(!vdi);
  for (auto* b : {bt_vdi_refresh, bt_vdi_disconnect}) b->Show(vdi);
  Layout();
}

void MyMenuBar::switch_to_ssh_mode() { show_mode(false); }
void MyMenuBar::switch_to_vdi_mode() { show_mode(true); }

}  // namespace harbix::app::ui
