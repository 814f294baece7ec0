#pragma once
// The md5 tool's window content, built once inside its tool dialog. GUI thread only.

#include <wx/panel.h>

namespace harbix::tools::ui {

class md5_panel : public wxPanel {
 public:
  explicit md5_panel(wxWindow* parent);
};

}  // namespace harbix::tools::ui
