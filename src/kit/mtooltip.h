#pragma once
// A light-yellow floating label without task-bar entry, always on top. Hidden at creation;
// its owner sets the text, moves it next to the pointer, shows it without activating it and
// hides it again.

#include <wx/frame.h>
#include <wx/stattext.h>

namespace harbix::kit {

class mtooltip : public wxFrame {
 public:
  explicit mtooltip(wxWindow* parent);
  bool SetLabelText(const wxString& label);
  void SetLabel(const wxString& label) override { SetLabelText(label); }

  wxStaticText* text;
};

}  // namespace harbix::kit
