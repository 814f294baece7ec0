#pragma once
// The dhcp tool's window content, built once inside its tool dialog. GUI thread only.

#include <wx/panel.h>

namespace harbix::tools::ui {

class dhcp_panel : public wxPanel {
 public:
  explicit dhcp_panel(wxWindow* parent);
};

}  // namespace harbix::tools::ui
