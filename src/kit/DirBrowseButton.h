#pragma once
// A directory field: a label, a text field and a browse button that opens the directory
// chooser (existing directories only) and puts the chosen path into the field.

#include <functional>

#include <wx/button.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace harbix::kit {

class DirBrowseButton : public wxPanel {
 public:
  explicit DirBrowseButton(wxWindow* parent, wxWindowID id = wxID_ANY,
                           const wxString& labelText = wxString::FromUTF8("下载路径："),
                           const wxString& buttonText = wxString::FromUTF8("浏览"), const wxString& toolTip = "",
                           const wxString& dialogTitle = "", const wxString& startDirectory = ".",
                           std::function<void(wxCommandEvent&)> changeCallback = {});

  wxString GetValue() const { return text->GetValue(); }
  void SetValue(const wxString& value) { text->SetValue(value); }

  wxStaticText* label;
  wxTextCtrl* text;
  wxButton* browse;
  wxString dialog_title;
  wxString start_directory;

 private:
  void on_browse(wxCommandEvent&);
};

}  // namespace harbix::kit
