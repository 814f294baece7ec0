#pragma once
// The scan tool's window content, built once inside its tool dialog. GUI thread only.

#include <wx/panel.h>

namespace harbix::tools::ui {

class scan_panel : public wxPanel {
 public:
  explicit scan_panel(wxWindow* parent);
};

}  // namespace harbix::tools::ui
