#include "tools/ui/scan_panel.h"

namespace harbix::tools::ui {

scan_panel::scan_panel(wxWindow* parent) : wxPanel(parent) {}

}  // namespace harbix::tools::ui
