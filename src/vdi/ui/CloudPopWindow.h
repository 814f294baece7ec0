#pragma once
// The connection popup of the VDI view: the controller's address and the installation kind,
// and "连接", which connects the database and logs the console session in as root on a
// worker thread. It hides itself when the keyboard focus leaves it. GUI thread only.

#include <functional>
#include <memory>

#include <wx/activityindicator.h>
#include <wx/choice.h>
#include <wx/dialog.h>

#include "app/delivery.h"
#include "kit/gui_post.h"

namespace harbix::ssh {
class sshClient;
}
namespace harbix::kit {
class mButton;
class mInput;
}  // namespace harbix::kit

namespace harbix::vdi {
class vdi_db;
}

namespace harbix::vdi::ui {

class CloudPopWindow : public wxDialog {
 public:
  // `connected` runs on the GUI thread after a successful connect (the view switches to the
  // VDI pages and refreshes the server page).
  CloudPopWindow(wxWindow* parent, std::shared_ptr<vdi_db> db, std::shared_ptr<ssh::sshClient> conn,
                 std::function<void()> connected);

  void Popup();
  void on_connect(wxCommandEvent& event);
  // Hides the popup unless the focus is on it or inside it.
  void check_focus();
  // True while a connect runs.
  bool connecting() const { return busy_; }

  kit::mInput* tc_server;
  wxChoice* ch_hostType;
  kit::mButton* bt_connect;
  wxActivityIndicator* ai;

 private:
  void on_kill_focus(wxFocusEvent& event);
  void finish(const std::string& error);

  std::shared_ptr<vdi_db> db_;
  std::shared_ptr<ssh::sshClient> conn_;
  std::function<void()> connected_;
  bool busy_ = false;
  kit::WindowLife life_;
};

}  // namespace harbix::vdi::ui
