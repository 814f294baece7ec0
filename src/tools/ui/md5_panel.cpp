#include "tools/ui/md5_panel.h"

namespace harbix::tools::ui {

md5_panel::md5_panel(wxWindow* parent) : wxPanel(parent) {}

}  // namespace harbix::tools::ui
