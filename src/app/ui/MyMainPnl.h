#pragma once
// The main panel: the SSH workspace and the VDI view stacked, exactly one shown.
// GUI thread only.

#include <wx/panel.h>

namespace harbix::app::ui {

class MyMenuBar;

class MyMainPnl : public wxPanel {
 public:
  MyMainPnl(wxWindow* parent, MyMenuBar* bar);

  void SwitchToVDI();
  void SwitchToSSH();
  // Puts the subsystems' views into the two slots (the workspace and the VDI view build them).
  void set_children(wxWindow* ssh, wxWindow* vdi);

  wxWindow* panel_ssh;
  wxWindow* panel_vdi;

 private:
  void show(bool vdi);
  MyMenuBar* bar_;
};

}  // namespace harbix::app::ui
