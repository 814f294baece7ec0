#pragma once
// The FTP tool's window content, built once inside its tool dialog: the folder to share, an
// optional account, the port, the start and stop button and the addresses the server can be
// reached under. GUI thread only; the server runs on a thread of its own.

#include <memory>

#include <wx/checkbox.h>
#include <wx/filepicker.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/delivery.h"
#include "kit/gui_post.h"
#include "tools/ftpd.h"

namespace harbix::kit {
class mButton;
}

namespace harbix::tools::ui {

class ftp_panel : public wxPanel {
 public:
  explicit ftp_panel(wxWindow* parent);

  wxCheckBox* cb_account;
  wxTextCtrl* user_input;
  wxTextCtrl* pwd_input;
  wxDirPickerCtrl* dir_picker;
  wxTextCtrl* port_input;
  kit::mButton* bt_ftp;
  wxStaticText* lb_addr;
  // Shared with the server thread, which may outlive the panel at the program's end.
  std::shared_ptr<FTPD> ftpd = std::make_shared<FTPD>();

 private:
  void on_check(wxCommandEvent&);
  void on_bt_ftp(wxCommandEvent&);
  void start();
  void stop();
  void show_addresses(const wxString& text);
  void start_failed(std::uint64_t ticket, const std::string& error);

  wxPanel* inner_;
  app::Latest starts_;
  kit::WindowLife life_;
};

}  // namespace harbix::tools::ui
