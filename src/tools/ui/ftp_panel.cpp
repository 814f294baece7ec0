#include "tools/ui/ftp_panel.h"

namespace harbix::tools::ui {

ftp_panel::ftp_panel(wxWindow* parent) : wxPanel(parent) {}

}  // namespace harbix::tools::ui
