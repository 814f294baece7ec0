#pragma once
// The terminal notebook's page kinds: the new-tab page with quick connect and the saved
// sessions, and the two web terminal pages (a session's own shell, and a copy with a login of
// its own). GUI thread only.

#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include <wx/activityindicator.h>
#include <wx/choice.h>
#include <wx/panel.h>
#include <wx/textctrl.h>

#include "kit/gui_post.h"
#include "workspace/compat_terminal.h"

class wxWebView;

namespace harbix::ssh {
class sshClient;
}

namespace harbix::workspace::ui {

using Session = std::shared_ptr<ssh::sshClient>;

// Every page kind of the notebook; `conn` is the page's session, or null.
class TerminalPage : public wxPanel {
 public:
  using wxPanel::wxPanel;
  Session conn;
  // The label the tab was opened with, which names it to the workspace whatever "重命名" makes
  // the tab show.
  wxString label;
};

// A web terminal: the web view loads the loopback terminal page for the session (`url`).
class shell_panel : public TerminalPage {
 public:
  shell_panel(wxWindow* parent, Session session, const wxString& url, const wxString& backend);
  wxWebView* web = nullptr;
};

// A further terminal of a host: the same page, which logs in again by itself.
class CopyPage : public shell_panel {
 public:
  using shell_panel::shell_panel;
};

// The compatibility terminal: a plain text control that shows what the host sends and turns
// key presses into what the shell expects; a reader thread of its own fills it.
class shell_panel_old : public TerminalPage {
 public:
  shell_panel_old(wxWindow* parent, Session session);
  ~shell_panel_old() override;

  wxTextCtrl* text;

 private:
  void on_key(wxKeyEvent& event);
  void send(const std::string& bytes);
  TextShape shape() const;

  CompatKeys keys_;
  std::stop_source stop_;
  kit::WindowLife life_;
};

// The new-tab page ("新标签页"): quick connect and the saved sessions.
class DeafaultPage : public TerminalPage {
 public:
  // Quick connect of `host` with the credentials of host type `type` (the choice's index).
  using QuickConnect = std::function<void(DeafaultPage* page, const wxString& host, int type)>;
  // Builds the saved-session list into the page.
  using ListMaker = std::function<wxWindow*(wxWindow* parent)>;

  DeafaultPage(wxWindow* parent, QuickConnect quick_connect, const ListMaker& make_list);

  // While a quick connect runs: the box disabled and the indicator turning beside it.
  void set_busy(bool busy);

  wxTextCtrl* input;
  wxChoice* host_type;
  // How the quick connect logs in (kAuthChoices); "私钥" takes the batch form's key file.
  wxChoice* auth_type;
  wxActivityIndicator* indicator;
  wxWindow* list = nullptr;

 private:
  QuickConnect quick_connect_;
};

}  // namespace harbix::workspace::ui
