#pragma once
// A node's terminal in a window of its own: the web terminal page of the program's loopback
// server for the node's session; the server makes its own login. GUI thread only.

#include <memory>

#include <wx/panel.h>

class wxWebView;

namespace harbix::ssh {
class sshClient;
}

namespace harbix::vdi::ui {

class server_shell_panel : public wxPanel {
 public:
  server_shell_panel(wxWindow* parent, std::shared_ptr<ssh::sshClient> conn, const wxString& backend = "");
  // Loads the terminal page again.
  void refresh();
  // The page address for the session (the password travels Base64-encoded in it).
  wxString url() const;

  std::shared_ptr<ssh::sshClient> conn;
  wxWebView* web = nullptr;
};

}  // namespace harbix::vdi::ui
