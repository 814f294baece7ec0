#include "app/ui/MyMainPnl.h"

#include <wx/sizer.h>

#include "app/ui/MyMenuBar.h"
#include "kit/look.h"

namespace harbix::app::ui {

MyMainPnl::MyMainPnl(wxWindow* parent, MyMenuBar* bar)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTAB_TRAVERSAL), bar_(bar) {
  SetBackgroundColour(kit::bgcolor());
  panel_ssh = new wxPanel(this);
  panel_vdi = new wxPanel(this);
  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(panel_ssh, 1, wxEXPAND);
  column->Add(panel_vdi, 1, wxEXPAND);
  SetSizer(column);
  panel_vdi->Hide();
}

void MyMainPnl::set_children(wxWindow* ssh, wxWindow* vdi) {
  auto* column = GetSizer();
  if (ssh) {
    column->Replace(panel_ssh, ssh);
    panel_ssh->Destroy();
    panel_ssh = ssh;
  }
  if (vdi) {
    column->Replace(panel_vdi, vdi);
    panel_vdi->Destroy();
    panel_vdi = vdi;
  }
  show(bar_->is_vdi_mode());
}

void MyMainPnl::show(bool vdi) {
  Freeze();
  panel_ssh->Show(!vdi);
  panel_vdi->Show(vdi);
  if (vdi)
    bar_->switch_to_vdi_mode();
  else
    bar_->switch_to_ssh_mode();
  Layout();
  GetParent()->Layout();
  Thaw();
}

void MyMainPnl::SwitchToVDI() { show(true); }
void MyMainPnl::SwitchToSSH() { show(false); }

}  // namespace harbix::app::ui
