#include "workspace/ui/pages.h"

#include <thread>

#include <wx/clipbrd.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/webview.h>
#include <wx/weakref.h>

#include "app/logging.h"
#include "kit/look.h"
#include "ssh/channel.h"
#include "ssh/ssh_client.h"
#include "workspace/connect_info.h"
#include "workspace/quick_connect.h"

namespace harbix::workspace::ui {

shell_panel::shell_panel(wxWindow* parent, Session session, const wxString& url, const wxString& backend)
    : TerminalPage(parent) {
  conn = std::move(session);
  SetBackgroundColour(kit::bgcolor());
  // No backend named: the toolkit's default one (an unknown name makes no view at all).
  web = wxWebView::New(this, wxID_ANY, url, wxDefaultPosition, wxDefaultSize,
                       backend.empty() ? wxString(wxWebViewBackendDefault) : backend);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  if (web)
    sizer->Add(web, 1, wxEXPAND);
  else {  // a system without a web engine: say so instead of showing nothing
    app::logger()->error("no web view for the terminal page (backend \"{}\")", std::string(backend.utf8_str()));
    sizer->Add(new wxStaticText(this, wxID_ANY, "没有可用的网页组件，无法显示终端"), 0, wxALL, 20);
  }
  SetSizer(sizer);
}

shell_panel_old::shell_panel_old(wxWindow* parent, Session session) : TerminalPage(parent) {
  conn = std::move(session);
  SetBackgroundColour(*wxWHITE);
  text = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                        wxTE_MULTILINE | wxTE_PROCESS_TAB | wxTE_RICH2 | wxBORDER_NONE);
  text->SetBackgroundColour(*wxBLACK);
  text->SetForegroundColour(*wxWHITE);
  text->SetDefaultStyle(wxTextAttr(*wxWHITE, *wxBLACK));
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(text, 1, wxEXPAND);
  SetSizer(sizer);
  text->Bind(wxEVT_KEY_DOWN, &shell_panel_old::on_key, this);
  // Typed characters reach the control only as the host echoes them.
  text->Bind(wxEVT_CHAR, [](wxKeyEvent&) {});
  text->Bind(wxEVT_CONTEXT_MENU, [this](wxContextMenuEvent&) {
    wxMenu menu;
    menu.Append(wxID_COPY, "复制");
    menu.Bind(wxEVT_MENU, [this](wxCommandEvent&) {
      if (wxTheClipboard->Open()) {
        wxTheClipboard->SetData(new wxTextDataObject(text->GetStringSelection()));
        wxTheClipboard->Close();
      }
    }, wxID_COPY);
    PopupMenu(&menu);
  });

  const std::shared_ptr<ssh::Channel> shell = conn ? conn->channel.get() : nullptr;
  if (!shell) return;
  // The reader keeps the shell and the poster, never the page: appends posted after the
  // page is gone are dropped, and closing the page only asks the reader to stop.
  auto post = life_.poster();
  wxWeakRef<wxTextCtrl> weak_text(text);
  std::thread([shell, post, weak_text, stop = stop_.get_token(), this] {
    read_compat_output(*shell, [&](std::string piece) {
      post([this, weak_text, piece = std::move(piece)] {
        if (!weak_text) return;
        weak_text->AppendText(wxString::FromUTF8(piece));
        keys_.output_appended(shape());
      });
    }, stop);
  }).detach();
}

shell_panel_old::~shell_panel_old() { stop_.request_stop(); }

TextShape shell_panel_old::shape() const {
  const int lines = text->GetNumberOfLines();
  return {lines, lines > 0 ? text->GetLineLength(lines - 1) : 0};
}

void shell_panel_old::send(const std::string& bytes) {
  if (bytes.empty() || !conn) return;
  try {
    conn->send_only(bytes);
  } catch (const std::exception& e) {
    app::logger()->error("{}", e.what());
  }
}

void shell_panel_old::on_key(wxKeyEvent& event) {
  const KeyAction action = keys_.press({event.GetKeyCode(), event.ShiftDown(), event.ControlDown()}, shape());
  if (action.cursor_to_end) text->SetInsertionPointEnd();
  if (action.erase > 0) {
    const long end = text->GetLastPosition();
    text->Remove(std::max(0L, end - action.erase), end);
  }
  if (action.paste) {
    wxString clip;
    if (wxTheClipboard->Open()) {
      wxTextDataObject data;
      if (wxTheClipboard->GetData(data)) clip = data.GetText();
      wxTheClipboard->Close();
    }
    send(keys_.paste(std::string(clip.utf8_str())));
    return;
  }
  send(action.send);
}

DeafaultPage::DeafaultPage(wxWindow* parent, QuickConnect quick_connect, const ListMaker& make_list)
    : TerminalPage(parent), quick_connect_(std::move(quick_connect)) {
  SetBackgroundColour(*wxWHITE);
  input = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxSize(150, -1), wxTE_PROCESS_ENTER | wxBORDER_SIMPLE);
  input->SetHint("快速连接");
  host_type = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxBORDER_SIMPLE);
  for (std::string_view type : kQuickHostTypes) host_type->Append(wxString::FromUTF8(type.data(), type.size()));
  host_type->SetSelection(static_cast<int>(kQuickDefaultType));
  auth_type = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxBORDER_SIMPLE);
  auth_type->SetName("auth");
  for (std::string_view choice : kAuthChoices) auth_type->Append(wxString::FromUTF8(choice.data(), choice.size()));
  auth_type->SetSelection(0);
  indicator = new wxActivityIndicator(this);
  indicator->Hide();
  auto* title = new wxStaticText(this, wxID_ANY, "用户会话");
  title->SetFont(wxFont(10, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, "微软雅黑"));

  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(input, 0, wxALIGN_CENTER_VERTICAL);
  row->Add(host_type, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 5);
  row->Add(auth_type, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 5);
  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(row, 0, wxALIGN_CENTER_HORIZONTAL);
  column->Add(title, 0, wxALIGN_CENTER_HORIZONTAL | wxTOP, 20);
  if (make_list) list = make_list(this);
  if (list) column->Add(list, 0, wxALIGN_CENTER_HORIZONTAL | wxTOP, 5);
  auto* outer = new wxBoxSizer(wxVERTICAL);
  outer->AddStretchSpacer(1);
  outer->Add(column, 0, wxALIGN_CENTER_HORIZONTAL);
  outer->AddStretchSpacer(2);
  SetSizer(outer);

  input->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) {
    if (quick_connect_) quick_connect_(this, input->GetValue().Strip(wxString::both), host_type->GetSelection());
  });
  input->SetFocus();
}

void DeafaultPage::set_busy(bool busy) {
  input->Enable(!busy);
  if (busy) {
    // The indicator sits 30 pixels left of the box.
    const wxPoint at = input->GetPosition();
    indicator->Move(at.x - 30, at.y + (input->GetSize().y - indicator->GetSize().y) / 2);
    indicator->Show();
    indicator->Start();
  } else {
    indicator->Stop();
    indicator->Hide();
    Layout();
  }
}

}  // namespace harbix::workspace::ui
