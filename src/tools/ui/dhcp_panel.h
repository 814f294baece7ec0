#pragma once
// The DHCP tool's window content, built once inside its tool dialog: the address pool of one
// chosen adapter, the PXE options with a boot file per client architecture and the TFTP server
// they point at, the switch that starts and stops both, and the lease list with the fixed
// addresses. GUI thread only; the servers' threads report to it through the window's lifetime
// guard.

#include <map>
#include <memory>

#include <wx/checkbox.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include "kit/gui_post.h"
#include "platform/net_adapters.h"
#include "tools/dhcpd.h"
#include "tools/tftpd.h"

namespace harbix::kit {
class DirBrowseButton;
class mChoice;
class mListCtrl;
class mInput;
class switch_;
}  // namespace harbix::kit

namespace harbix::tools::ui {

class dhcp_panel : public wxPanel {
 public:
  explicit dhcp_panel(wxWindow* parent);
  ~dhcp_panel() override;

  std::unique_ptr<DHCPD> dhcpd;
  std::unique_ptr<Tftpd> tftpd;
  bool isDHCP = false;
  std::map<wxString, platform::NetAdapter> nic_list;
  kit::mChoice* cb_nic;
  kit::mInput* line1;  // 起始IP
  kit::mInput* line2;  // 结束IP
  kit::mInput* line3;  // 子网掩码
  kit::mInput* line4;  // 网关
  kit::mInput* line5;  // DNS
  kit::mInput* lease_time;  // 租约(秒)
  kit::mInput* pxe_server;
  wxCheckBox* cb;
  kit::mInput* boot_bios;   // BIOS引导
  kit::mInput* boot_uefi;   // UEFI引导
  kit::mInput* boot_arm64;  // ARM64引导
  wxCheckBox* cb_tftp;      // TFTP服务: served from `tftp_dir`, and the PXE server then
  kit::DirBrowseButton* tftp_dir;
  kit::switch_* bt_switch;
  wxNotebook* pages;
  kit::mListCtrl* lease_list;  // MAC, address, host name, expiry, state
  wxTextCtrl* fixed_text;      // one "MAC ADDRESS" per line, taken at the next start
  wxTextCtrl* tftp_log;

  void on_nic_sel(wxCommandEvent& event);
  void on_cb(wxCommandEvent& event);
  void on_switch(wxCommandEvent& event);
  void on_tftp(wxCommandEvent& event);
  // The lease list from the server's table (a timer calls it while the server runs).
  void show_leases();

 private:
  void show_switch(bool on);
  void sync_pxe_fields();
  wxPanel* build_settings_page();
  wxPanel* build_lease_page();
  wxTimer lease_timer_;

  kit::WindowLife life_;
};

}  // namespace harbix::tools::ui
