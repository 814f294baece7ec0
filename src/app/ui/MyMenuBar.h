#pragma once
// The row of icon buttons at the top of the main window, in SSH or VDI mode. The main
// window's own buttons are bound by the frame; buttons 4 to 8 are bound by the SSH workspace.
// GUI thread only.

#include <wx/panel.h>
#include <wx/sizer.h>

#include "kit/mBitmapButton.h"
#include "kit/mLine.h"

namespace harbix::app::ui {

class MyMenuBar : public wxPanel {
 public:
  explicit MyMenuBar(wxWindow* parent);

  void switch_to_ssh_mode();
  void switch_to_vdi_mode();
  bool is_vdi_mode() const { return vdi_mode_; }

  kit::mBitmapButton* bt_ssh;
  kit::mBitmapButton* bt_vdi;
  kit::mBitmapButton* bt_tools;
  kit::mLine* divider;
  kit::mBitmapButton* bt_sftp;
  kit::mBitmapButton* bt_moniter;
  kit::mBitmapButton* bt_shellonly;
  kit::mBitmapButton* bt_split;
  kit::mBitmapButton* bt_ipmi;
  kit::mBitmapButton* bt_vdi_refresh;
  kit::mBitmapButton* bt_vdi_disconnect;
  kit::mBitmapButton* bt_showlog;
  kit::mBitmapButton* bt_config;

 private:
  kit::mBitmapButton* add_button(wxBoxSizer* row, const char* icon, const char* caption);
  void show_mode(bool vdi);

  bool vdi_mode_ = false;
};

}  // namespace harbix::app::ui
