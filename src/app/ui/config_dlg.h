#pragma once
// The settings dialog "选项": connection settings, download folder and the VDI platform's
// credentials. The caller shows it modally and applies form() on OK. GUI thread only.

#include <wx/propdlg.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>

#include "app/settings_form.h"
#include "kit/DirBrowseButton.h"

namespace harbix::app::ui {

class config_dlg : public wxPropertySheetDialog {
 public:
  config_dlg(wxWindow* parent, long book_style);

  // The values as the dialog shows them now.
  SettingsForm form() const;

  wxSpinCtrl* max_thread;
  wxSpinCtrl* timeout;
  wxTextCtrl* wssh_port;
  kit::DirBrowseButton* download_path;
  wxTextCtrl* vdi_root_pwd;
  wxTextCtrl* docker_port;
  wxTextCtrl* vdi_user;
  wxTextCtrl* vdi_user_pwd;
  wxTextCtrl* vdi_mysql_pwd;

 private:
  wxPanel* session_page(wxWindow* book, const SettingsForm& f);
  wxPanel* vdi_page(wxWindow* book, const SettingsForm& f);
};

}  // namespace harbix::app::ui
