#pragma once
// The IPMI window's flat blue button: no border, white text, darker while the pointer is over
// it. GUI thread only.

#include <wx/button.h>

namespace harbix::monitor::ui {

class ModernButton : public wxButton {
 public:
  ModernButton(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& pos = wxDefaultPosition,
               const wxSize& size = wxDefaultSize);

  static wxColour normal_colour() { return wxColour("#2196F3"); }
  static wxColour hover_colour() { return wxColour("#1976D2"); }

 private:
  void on_enter(wxMouseEvent& event);
  void on_leave(wxMouseEvent& event);
};

}  // namespace harbix::monitor::ui
