#pragma once
// The scan tool's window content, built once inside its tool dialog: an address scan with MAC
// and host-name look-ups, export and import of the host list, wake-on-LAN of selected hosts,
// and a port scan of one host or of one port across a range. The scans run in the engine's
// threads; their results come back to this window through batched deliveries. GUI thread only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include <wx/checkbox.h>
#include <wx/gauge.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "app/delivery.h"
#include "kit/gui_post.h"
#include "kit/mButton.h"
#include "kit/mChoice.h"
#include "kit/mListCtrl.h"
#include "tools/address_scan.h"
#include "tools/port_scan.h"
#include "tools/ui/IPAddressCtrl.h"
#include "tools/ui/PortInputCtrl.h"

namespace harbix::tools::ui {

class scan_panel : public wxPanel {
 public:
  explicit scan_panel(wxWindow* parent);
  ~scan_panel() override;

  // How the window tells the user something; tests put their own in to read the texts.
  enum class Box { error, question, info, kit_info, kit_error };
  std::function<int(Box, const wxString& text, const wxString& title)> message_box;
  // The file the export and import buttons ask for (the toolkit's file dialog; an empty path
  // when the user cancels); tests put their own in, as for the message boxes.
  enum class FileAsk { export_hosts, import_hosts, export_ports };
  std::function<std::filesystem::path(FileAsk)> choose_file;

  void ip_scan();
  void stop_scan();
  void port_scan();
  void stop_port_scan();
  void on_wake_host();
  void on_scan_ports_of_selection();
  void on_ping_host();
  void copy_column(int col);
  void delete_rows();
  // The two files, without their dialogs.
  void export_hosts(const std::filesystem::path& file);
  void import_hosts(const std::filesystem::path& file);
  void export_ports(const std::filesystem::path& file);
  void on_mode(int mode);
  void on_adapter();

  wxNotebook* notebook;
  wxPanel *ip_page, *port_page;
  kit::mChoice* lan_choice;
  kit::mButton *bt_scan, *bt_stop, *bt_export, *bt_import;
  IPAddressCtrl *start_ip, *end_ip;
  // A CIDR block or a list of addresses and ranges; when it holds text it is scanned instead of
  // the start-end pair.
  wxTextCtrl* target_list;
  wxCheckBox* only_alive;  // "只显示活动主机": rows of hosts that did not answer are hidden
  kit::mListCtrl* ip_list;

  wxRadioBox* scan_mode;
  kit::mButton *bt_port_scan, *bt_port_stop, *bt_port_export;
  wxTextCtrl* target_ip;
  PortInputCtrl *start_port, *end_port;
  wxBoxSizer *mode1_group, *mode2_group;
  IPAddressCtrl *net_start_ip, *net_end_ip;
  PortInputCtrl* net_port;
  wxGauge* gauge;
  kit::mListCtrl* port_list;

 private:
  void build_ip_page();
  void build_port_page();
  void on_host_events(std::vector<HostEvent>&& events);
  void on_port_events(std::vector<PortEvent>&& events);
  void show_scan_buttons(bool running);
  void apply_alive_filter();
  void show_port_buttons(bool running);
  std::vector<long> selected_rows() const;
  int say(Box box, const wxString& text, const wxString& title);

  kit::WindowLife life_;
  std::unique_ptr<app::Batcher<HostEvent>> host_events_;
  std::unique_ptr<app::Batcher<PortEvent>> port_events_;
  std::unique_ptr<AddressScan> address_scan_;
  std::unique_ptr<PortScan> port_scanner_;
  std::uint64_t host_scan_ = 0, port_scan_number_ = 0;
  std::uint32_t start_num_ = 0;
  std::string scanned_targets_;  // the target list of the current scan, "" for a range
  // The host list's row of each address of the current scan (its place in the scan), by
  // identity: the user may sort or delete rows while the results come in.
  std::vector<kit::RowId> scan_rows_;
};

}  // namespace harbix::tools::ui
