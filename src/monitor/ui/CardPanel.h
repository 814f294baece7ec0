#pragma once
// A white panel with a thin rounded outline: the IPMI window's tab pages and the cards on
// them. GUI thread only.

#include <wx/panel.h>

namespace harbix::monitor::ui {

class CardPanel : public wxPanel {
 public:
  explicit CardPanel(wxWindow* parent, wxWindowID id = wxID_ANY);

 private:
  void on_paint(wxPaintEvent& event);
};

}  // namespace harbix::monitor::ui
