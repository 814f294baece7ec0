#pragma once
// The settings dialog "选项": connection settings, download folder, the VDI platform's
// credentials and the terminal tabs' look, one field per setting that the settings table places in the dialog. The
// caller shows it modally and applies form() on OK. GUI thread only.

#include <map>
#include <string>
#include <string_view>

#include <wx/propdlg.h>

#include "app/settings_form.h"

namespace harbix::app::ui {

class config_dlg : public wxPropertySheetDialog {
 public:
  config_dlg(wxWindow* parent, long book_style);

  // The values as the dialog shows them now.
  SettingsForm form() const;

  // The named setting's field: a wxSpinCtrl for an integer, a kit::DirBrowseButton for a
  // folder, a wxChoice for a choice, a wxColourPickerCtrl for a colour, a wxCheckBox for a
  // switch, a wxTextCtrl (masked for a credential) otherwise. Throws std::out_of_range for a
  // setting the dialog does not show.
  wxWindow* field(std::string_view name) const;
  std::string value(std::string_view name) const;
  void set_value(std::string_view name, std::string_view value);

 private:
  wxPanel* page(wxWindow* book, DialogPage which, const SettingsForm& f);
  wxWindow* make_field(wxWindow* parent, const Setting& s, const std::string& value);

  std::map<std::string, wxWindow*, std::less<>> fields_;
};

}  // namespace harbix::app::ui
