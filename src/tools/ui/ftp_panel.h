#pragma once
// The ftp tool's window content, built once inside its tool dialog. GUI thread only.

#include <wx/panel.h>

namespace harbix::tools::ui {

class ftp_panel : public wxPanel {
 public:
  explicit ftp_panel(wxWindow* parent);
};

}  // namespace harbix::tools::ui
