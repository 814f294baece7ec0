#include "vdi/ui/server_shell_panel.h"

#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/webview.h>

#include "app/globals.h"
#include "app/logging.h"
#include "kit/look.h"
#include "ssh/ssh_client.h"
#include "workspace/terminal_url.h"

namespace harbix::vdi::ui {

server_shell_panel::server_shell_panel(wxWindow* parent, std::shared_ptr<ssh::sshClient> session,
                                       const wxString& backend)
    : wxPanel(parent), conn(std::move(session)) {
  SetBackgroundColour(kit::bgcolor());
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  web = wxWebView::New(this, wxID_ANY, url(), wxDefaultPosition, wxDefaultSize,
                       backend.empty() ? wxString(wxWebViewBackendDefault) : backend);
  if (web) {
    sizer->Add(web, 1, wxEXPAND);
  } else {  // a system without a web engine: say so instead of showing nothing
    app::logger()->error("no web view for the node terminal (backend \"{}\")", std::string(backend.utf8_str()));
    sizer->Add(new wxStaticText(this, wxID_ANY, wxString::FromUTF8("没有可用的网页组件，无法显示终端")), 0, wxALL,
               20);
  }
  SetSizer(sizer);
}

wxString server_shell_panel::url() const {
  return wxString::FromUTF8(
      workspace::terminal_url(conn->host.get(), conn->port.text(), conn->username.get(), conn->password.get()));
}

void server_shell_panel::refresh() {
  if (web) web->LoadURL(url());
}

}  // namespace harbix::vdi::ui
