#include "tools/ui/ftp_panel.h"

#include <wx/generic/msgdlgg.h>
#include <wx/sizer.h>

#include "app/logging.h"
#include "app/utils.h"
#include "kit/dialogs.h"
#include "kit/look.h"
#include "kit/mButton.h"

namespace harbix::tools::ui {

namespace {

wxString u(const char* text) { return wxString::FromUTF8(text); }
const char* const kStart = "启动FTP";
const char* const kStop = "关闭FTP";

wxFont label_font() { return wxFont(11, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL); }

}  // namespace

ftp_panel::ftp_panel(wxWindow* parent) : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL) {
  inner_ = new wxPanel(this);
  inner_->SetBackgroundColour(parent->GetBackgroundColour());
  auto* column = new wxBoxSizer(wxVERTICAL);

  cb_account = new wxCheckBox(inner_, wxID_ANY, u("使用账户密码登录"), wxDefaultPosition, wxSize(200, -1));
  column->Add(cb_account, 0, wxBOTTOM, 5);

  auto label = [&](const char* text) {
    auto* l = new wxStaticText(inner_, wxID_ANY, u(text));
    l->SetFont(label_font());
    return l;
  };
  auto* account = new wxBoxSizer(wxHORIZONTAL);
  user_input = new wxTextCtrl(inner_, wxID_ANY, "user", wxDefaultPosition, wxSize(95, 20));
  pwd_input = new wxTextCtrl(inner_, wxID_ANY, "", wxDefaultPosition, wxSize(95, 20), wxTE_PASSWORD);
  user_input->SetEditable(false);
  pwd_input->SetEditable(false);
  account->Add(label("用户名:"), 0, wxALIGN_CENTER_VERTICAL);
  account->Add(user_input, 0, wxALIGN_CENTER_VERTICAL);
  account->Add(label("密码:"), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 5);
  account->Add(pwd_input, 0, wxALIGN_CENTER_VERTICAL);
  column->Add(account, 0, wxBOTTOM, 5);

  auto* folder = new wxBoxSizer(wxHORIZONTAL);
  dir_picker = new wxDirPickerCtrl(inner_, wxID_ANY, "", u("选择FTP目录"), wxDefaultPosition, wxDefaultSize,
                                   wxDIRP_DEFAULT_STYLE | wxDIRP_SMALL | wxBORDER_NONE);
  folder->Add(label("FTP目录:"), 0, wxALIGN_CENTER_VERTICAL);
  folder->Add(dir_picker, 1, wxALIGN_CENTER_VERTICAL);
  column->Add(folder, 0, wxEXPAND | wxBOTTOM, 5);

  auto* port_row = new wxBoxSizer(wxHORIZONTAL);
  port_input = new wxTextCtrl(inner_, wxID_ANY, "21");
  port_row->Add(label("FTP端口:"), 0, wxALIGN_CENTER_VERTICAL);
  port_row->Add(port_input, 0, wxALIGN_CENTER_VERTICAL);
  column->Add(port_row, 0);

  bt_ftp = new kit::mButton(inner_, u(kStart), "deepgreen");
  column->Add(bt_ftp, 0, wxALIGN_RIGHT | wxTOP | wxBOTTOM, 5);

  lb_addr = new wxStaticText(inner_, wxID_ANY, "");
  lb_addr->SetForegroundColour(*wxRED);
  lb_addr->SetFont(label_font());
  column->Add(lb_addr, 0);

  inner_->SetSizer(column);
  auto* outer = new wxBoxSizer(wxVERTICAL);
  outer->Add(inner_, 1, wxEXPAND | wxTOP | wxLEFT, 10);
  SetSizer(outer);

  cb_account->Bind(wxEVT_CHECKBOX, &ftp_panel::on_check, this);
  bt_ftp->Bind(wxEVT_BUTTON, &ftp_panel::on_bt_ftp, this);
}

void ftp_panel::on_check(wxCommandEvent&) {
  const bool account = cb_account->IsChecked();
  user_input->SetEditable(account);
  pwd_input->SetEditable(account);
}

void ftp_panel::on_bt_ftp(wxCommandEvent&) {
  if (dir_picker->GetPath().empty()) {
    kit::mMessageBox(u("请选择FTP目录"));
    return;
  }
  if (bt_ftp->GetLabel() == u(kStart))
    start();
  else
    stop();
}

void ftp_panel::start() {
  bt_ftp->SetLabel(u(kStop));
  ftpd->port = port_input->GetValue().utf8_string();
  ftpd->user = user_input->GetValue().utf8_string();
  ftpd->password = pwd_input->GetValue().utf8_string();
  ftpd->anonymous = !cb_account->IsChecked();
  ftpd->dir = dir_picker->GetPath().utf8_string();
  const auto ticket = starts_.next();
  app::Post post = life_.poster();
  app::new_thread([ftpd = ftpd, post, ticket, this] {
    try {
      ftpd->start_ftpd();
    } catch (const std::exception& e) {
      app::logger()->error("FTP启动失败：{}", e.what());
      // From the server thread: the panel learns of the failure on the GUI thread, if it is
      // still there.
      post([this, ticket, error = std::string(e.what())] { start_failed(ticket, error); });
    }
  });
  try {
    wxString lines;
    for (const auto& address : host_ipv4_addresses()) {
      if (!lines.empty()) lines += "\n";
      lines += u("FTP地址:ftp://") + wxString::FromUTF8(address) + ":" + port_input->GetValue();
    }
    show_addresses(lines);
  } catch (const std::exception& e) {
    kit::mMessageBox(u("FTP启动失败：") + wxString::FromUTF8(e.what()));
  }
}

void ftp_panel::start_failed(std::uint64_t ticket, const std::string& error) {
  // A failure of an earlier start, after the user has stopped and started again, changes nothing.
  if (starts_.current(ticket)) {
    bt_ftp->SetLabel(u(kStart));
    show_addresses("");
  }
  kit::mMessageBox(u("FTP启动失败：") + wxString::FromUTF8(error));
}

void ftp_panel::stop() {
  wxGenericMessageDialog ask(nullptr, u("FTP正在运行，确认退出吗？"), u("退出"), wxYES_NO | wxICON_EXCLAMATION);
  if (ask.ShowModal() != wxID_YES) return;
  starts_.next();
  bt_ftp->SetLabel(u(kStart));
  show_addresses("");
  ftpd->stop_ftpd();
}

void ftp_panel::show_addresses(const wxString& text) {
  lb_addr->SetLabel(text);
  lb_addr->InvalidateBestSize();
  inner_->Layout();
  Layout();
}

}  // namespace harbix::tools::ui
