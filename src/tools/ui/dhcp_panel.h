#pragma once
// The DHCP tool's window content, built once inside its tool dialog: the address pool of one
// chosen adapter, the PXE server, and the switch that starts and stops the server. GUI thread
// only; the server's listener reports to it through the window's lifetime guard.

#include <map>
#include <memory>

#include <wx/checkbox.h>
#include <wx/panel.h>

#include "kit/gui_post.h"
#include "platform/net_adapters.h"
#include "tools/dhcpd.h"

namespace harbix::kit {
class mChoice;
class mInput;
class switch_;
}  // namespace harbix::kit

namespace harbix::tools::ui {

class dhcp_panel : public wxPanel {
 public:
  explicit dhcp_panel(wxWindow* parent);
  ~dhcp_panel() override;

  std::unique_ptr<DHCPD> dhcpd;
  bool isDHCP = false;
  std::map<wxString, platform::NetAdapter> nic_list;
  kit::mChoice* cb_nic;
  kit::mInput* line1;  // 起始IP
  kit::mInput* line2;  // 结束IP
  kit::mInput* line3;  // 子网掩码
  kit::mInput* line4;  // 网关
  kit::mInput* line5;  // DNS
  kit::mInput* pxe_server;
  wxCheckBox* cb;
  kit::switch_* bt_switch;

  void on_nic_sel(wxCommandEvent& event);
  void on_cb(wxCommandEvent& event);
  void on_switch(wxCommandEvent& event);

 private:
  void show_switch(bool on);

  kit::WindowLife life_;
};

}  // namespace harbix::tools::ui
