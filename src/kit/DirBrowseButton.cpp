#include "kit/DirBrowseButton.h"

#include <wx/dirdlg.h>
#include <wx/sizer.h>

namespace harbix::kit {

DirBrowseButton::DirBrowseButton(wxWindow* parent, wxWindowID id, const wxString& labelText,
                                 const wxString& buttonText, const wxString& toolTip, const wxString& dialogTitle,
                                 const wxString& startDirectory, std::function<void(wxCommandEvent&)> changeCallback)
    : wxPanel(parent, id), dialog_title(dialogTitle), start_directory(startDirectory) {
  label = new wxStaticText(this, wxID_ANY, labelText);
  text = new wxTextCtrl(this, wxID_ANY, "");
  browse = new wxButton(this, wxID_ANY, buttonText);
  if (!toolTip.empty()) {
    text->SetToolTip(toolTip);
    browse->SetToolTip(toolTip);
  }
  auto* sizer = new wxBoxSizer(wxHORIZONTAL);
  sizer->Add(label, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 3);
  sizer->Add(text, 1, wxALIGN_CENTER_VERTICAL);
  sizer->Add(browse, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 3);
  SetSizer(sizer);
  browse->Bind(wxEVT_BUTTON, &DirBrowseButton::on_browse, this);
  if (changeCallback) text->Bind(wxEVT_TEXT, std::move(changeCallback));
}

void DirBrowseButton::on_browse(wxCommandEvent&) {
  const wxString start = text->GetValue().empty() ? start_directory : text->GetValue();
  wxDirDialog dialog(this, dialog_title, start, wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
  if (dialog.ShowModal() == wxID_OK) text->SetValue(dialog.GetPath());
}

}  // namespace harbix::kit
