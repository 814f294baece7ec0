#include "workspace/ui/create_connect.h"

#include <wx/sizer.h>
#include <wx/stattext.h>

#include "kit/mButton.h"

namespace harbix::workspace::ui {

namespace {

wxString from_utf8(const std::string& text) { return wxString::FromUTF8(text.data(), text.size()); }
std::string to_utf8(const wxString& text) { return std::string(text.utf8_str()); }

}  // namespace

ConnectInfo create_connect::new_session(const std::string& free_name) {
  return {"", "", "22", "root", "", free_name, ""};
}

create_connect::create_connect(wxWindow* parent, const ConnectInfo& values) : wxDialog(parent, wxID_ANY, "会话信息") {
  SetBackgroundColour(*wxWHITE);
  auto* box = new wxStaticBoxSizer(wxVERTICAL, this);
  wxWindow* inside = box->GetStaticBox();
  auto row = [&](const wxString& label, const std::string& value, long style = 0) {
    auto* text = new wxTextCtrl(inside, wxID_ANY, from_utf8(value), wxDefaultPosition,
                                wxSize(220, style & wxTE_MULTILINE ? 60 : -1), style);
    auto* line = new wxBoxSizer(wxHORIZONTAL);
    line->Add(new wxStaticText(inside, wxID_ANY, label, wxDefaultPosition, wxSize(75, -1)), 0, wxALIGN_CENTER_VERTICAL);
    line->Add(text, 1, wxEXPAND);
    box->Add(line, 0, wxEXPAND | wxALL, 4);
    return text;
  };
  tc_name = row("会话名称", values.name);
  tc_count = row("数量", values.count);
  tc_host = row("主机IP", values.host);
  tc_port = row("端口", values.port);
  tc_user = row("登录用户", values.user);
  tc_password = row("登录密码", values.password, wxTE_PASSWORD);
  ch_auth = new wxChoice(inside, wxID_ANY);
  ch_auth->SetName("auth");
  for (std::string_view choice : kAuthChoices) ch_auth->Append(wxString::FromUTF8(choice.data(), choice.size()));
  ch_auth->SetSelection(auth_choice_index(values.auth));
  auto* auth_line = new wxBoxSizer(wxHORIZONTAL);
  auth_line->Add(new wxStaticText(inside, wxID_ANY, "认证方式", wxDefaultPosition, wxSize(75, -1)), 0,
                 wxALIGN_CENTER_VERTICAL);
  auth_line->Add(ch_auth, 1, wxEXPAND);
  box->Add(auth_line, 0, wxEXPAND | wxALL, 4);
  tc_key = row("私钥文件", values.key_file);
  // Saved only as a token; left empty, it is asked once per run when the key needs it.
  tc_passphrase = row("私钥密码", values.passphrase, wxTE_PASSWORD);
  tc_desc = row("描述", values.desc, wxTE_MULTILINE);

  // The stock ids: the dialog ends itself with wxID_OK or wxID_CANCEL.
  bt_ok = new kit::mButton(this, "确定", "deepgreen", wxDefaultSize, wxID_OK);
  bt_cancel = new kit::mButton(this, "取消", "red", wxDefaultSize, wxID_CANCEL);
  bt_ok->SetDefault();
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(bt_ok, 0, wxRIGHT, 10);
  buttons->Add(bt_cancel, 0);

  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(box, 1, wxEXPAND | wxALL, 10);
  column->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxBOTTOM, 10);
  SetSizerAndFit(column);
  CentreOnScreen();
}

ConnectInfo create_connect::get_value() const {
  ConnectInfo info{to_utf8(tc_count->GetValue()), to_utf8(tc_host->GetValue()),     to_utf8(tc_port->GetValue()),
                   to_utf8(tc_user->GetValue()),  to_utf8(tc_password->GetValue()), to_utf8(tc_name->GetValue()),
                   to_utf8(tc_desc->GetValue())};
  info.auth = auth_word_of_choice(ch_auth->GetSelection());
  if (info.auth == "key") {
    info.key_file = to_utf8(tc_key->GetValue());
    info.passphrase = to_utf8(tc_passphrase->GetValue());
  }
  return info;
}

}  // namespace harbix::workspace::ui
