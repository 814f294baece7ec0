#include "tools/ui/dhcp_panel.h"

namespace harbix::tools::ui {

dhcp_panel::dhcp_panel(wxWindow* parent) : wxPanel(parent) {}

}  // namespace harbix::tools::ui
