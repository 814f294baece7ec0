#pragma once
// The tools popup under "工具箱": four icon buttons that open the tool dialogs. Built once,
// dismissed by any click elsewhere (which only hides it), shown again and again. GUI thread.

#include <wx/popupwin.h>

#include "kit/mBitmapButton.h"

namespace harbix::app::ui {

class ToolsPopWindow : public wxPopupTransientWindow {
 public:
  explicit ToolsPopWindow(wxWindow* parent);

  wxPanel* panel;
  kit::mBitmapButton* bt_dhcp;
  kit::mBitmapButton* bt_ftp;
  kit::mBitmapButton* bt_scan;
  kit::mBitmapButton* bt_md5;
};

}  // namespace harbix::app::ui
