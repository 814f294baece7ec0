#pragma once
// The transient popups: they close (hide) when the user clicks elsewhere and are shown again
// with the same content. SSHPopupWindow is the transfer-record popup of the SSH workspace;
// mPopupWindow a plain white one filled by its owner.

#include <wx/popupwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace harbix::kit {

class mBitmapButton;
class SSH_ULC;

class SSHPopupWindow : public wxPopupTransientWindow {
 public:
  explicit SSHPopupWindow(wxWindow* parent, int style = wxBORDER_SIMPLE);

  wxStaticText* st_path;
  mBitmapButton* bt_open;
  mBitmapButton* bt_cancel;
  SSH_ULC* ulc_ssh;
};

class mPopupWindow : public wxPopupTransientWindow {
 public:
  explicit mPopupWindow(wxWindow* parent, int style = wxBORDER_SIMPLE);
};

}  // namespace harbix::kit
