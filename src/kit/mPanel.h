#pragma once
// A bordered panel with a blue title bar; children go into its vertical layout through Add.

#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace harbix::kit {

class mPanel : public wxPanel {
 public:
  explicit mPanel(wxWindow* parent, const wxString& label = "");
  wxSizerItem* Add(wxWindow* window, int proportion = 0, int flag = 0, int border = 0) {
    return sizer->Add(window, proportion, flag, border);
  }
  wxSizerItem* Add(wxSizer* child, int proportion = 0, int flag = 0, int border = 0) {
    return sizer->Add(child, proportion, flag, border);
  }

  wxStaticText* title;
  wxBoxSizer* sizer;
};

}  // namespace harbix::kit
