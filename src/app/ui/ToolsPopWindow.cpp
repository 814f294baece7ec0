#include "app/ui/ToolsPopWindow.h"

#include <wx/sizer.h>

namespace harbix::app::ui {

ToolsPopWindow::ToolsPopWindow(wxWindow* parent) : wxPopupTransientWindow(parent, wxBORDER_SIMPLE) {
  SetBackgroundColour(*wxWHITE);
  panel = new wxPanel(this);
  panel->SetBackgroundColour(*wxWHITE);
  auto* grid = new wxGridSizer(2, 2, 1, 1);
  auto add = [&](const char* icon, const char* caption) {
    auto* b = new kit::mBitmapButton(panel, icon, wxString::FromUTF8(caption), "vertical", wxSize(60, 60));
    grid->Add(b, 0, wxALL, 5);
    return b;
  };
  bt_dhcp = add("dhcp", "DHCP");
  bt_ftp = add("ftp", "FTP");
  bt_scan = add("networkscan", "网络扫描");
  bt_md5 = add("md5", "MD5校验");
  panel->SetSizerAndFit(grid);
  SetClientSize(panel->GetBestSize());
}

}  // namespace harbix::app::ui
