#include "kit/popups.h"

#include "kit/SSH_ULC.h"
#include "kit/look.h"
#include "kit/mBitmapButton.h"

namespace harbix::kit {

SSHPopupWindow::SSHPopupWindow(wxWindow* parent, int style) : wxPopupTransientWindow(parent, style) {
  SetBackgroundColour(bgcolor());
  st_path = new wxStaticText(this, wxID_ANY, "", wxDefaultPosition, wxSize(290, -1), wxBORDER_NONE | wxST_ELLIPSIZE_MIDDLE);
  bt_open = new mBitmapButton(this, "openfile", wxString::FromUTF8("打开"));
  bt_cancel = new mBitmapButton(this, "ssh_cancel", wxString::FromUTF8("取消"));
  ulc_ssh = new SSH_ULC(this, wxID_ANY, wxDefaultPosition, wxSize(350, 280));
  auto* top = new wxBoxSizer(wxHORIZONTAL);
  top->Add(st_path, 1, wxALIGN_CENTER_VERTICAL | wxLEFT, 5);
  top->Add(bt_open, 0, wxALIGN_CENTER_VERTICAL);
  top->Add(bt_cancel, 0, wxALIGN_CENTER_VERTICAL);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(top, 0, wxEXPAND);
  sizer->Add(ulc_ssh, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);
  SetSizerAndFit(sizer);
}

mPopupWindow::mPopupWindow(wxWindow* parent, int style) : wxPopupTransientWindow(parent, style) {
  SetBackgroundColour(*wxWHITE);
}

}  // namespace harbix::kit
