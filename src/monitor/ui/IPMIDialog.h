#pragma once
// The IPMI manager: reads and changes a server's baseboard controller by running ipmitool on
// the server over its session, one tab per subject. Shown modally by its caller with a
// logged-in session. GUI thread only; each command runs on a thread of its own and its result
// comes back through the dialog's WindowLife, so a result for a closed dialog is dropped.

#include <array>
#include <functional>
#include <memory>
#include <string>

#include <wx/dialog.h>

#include "kit/gui_post.h"

class wxAuiNotebook;
class wxButton;
class wxCheckBox;
class wxChoice;
class wxStaticText;
class wxCommandEvent;
class wxListCtrl;
class wxListEvent;
class wxSpinCtrl;
class wxTextCtrl;

namespace harbix::ssh {
class sshClient;
}

namespace harbix::monitor::ui {

class CardPanel;
class ModernButton;

class IPMIDialog : public wxDialog {
 public:
  IPMIDialog(wxWindow* parent, std::shared_ptr<ssh::sshClient> conn);

  // Runs one command line on the server with a wait box; `button` (if any) is disabled
  // meanwhile. `callback` (if any) gets the output, or the error text before the error is shown.
  void RunCommand(const std::string& command, wxButton* button = nullptr,
                  std::function<void(const std::string& text)> callback = {});
  // Commands sent and not yet answered.
  int running() const { return running_; }

  void on_refresh_system(wxCommandEvent& event);
  void on_refresh_sensors(wxCommandEvent& event);
  void on_refresh_events(wxCommandEvent& event);
  void on_get_network(wxCommandEvent& event);
  void on_apply_network(wxCommandEvent& event);
  void on_dhcp_changed(wxCommandEvent& event);
  void on_refresh_users(wxCommandEvent& event);
  void on_user_right_click(wxListEvent& event);
  void on_change_password(wxCommandEvent& event);
  void on_refresh_power(wxCommandEvent& event);

  wxAuiNotebook* notebook = nullptr;
  std::array<wxTextCtrl*, 14> system_fields{};  // in the order of monitor::kFruFields
  ModernButton* bt_refresh_system = nullptr;
  wxListCtrl* sensor_list = nullptr;
  ModernButton* bt_refresh_sensors = nullptr;
  wxTextCtrl* event_text = nullptr;
  ModernButton* bt_refresh_events = nullptr;
  wxCheckBox* dhcp_check = nullptr;
  wxTextCtrl* ip_input = nullptr;
  wxTextCtrl* subnet_input = nullptr;
  wxTextCtrl* gateway_input = nullptr;
  ModernButton* bt_get_network = nullptr;
  ModernButton* bt_apply_network = nullptr;
  wxTextCtrl* network_output = nullptr;
  wxSpinCtrl* channel_input = nullptr;
  wxListCtrl* user_list = nullptr;
  ModernButton* bt_refresh_users = nullptr;
  // The power tab: the state read last, the actions (each asks first) and the next boot device.
  wxStaticText* power_state = nullptr;
  wxStaticText* boot_state = nullptr;
  ModernButton* bt_refresh_power = nullptr;
  ModernButton *bt_power_on = nullptr, *bt_power_soft = nullptr, *bt_power_off = nullptr,
               *bt_power_cycle = nullptr, *bt_power_reset = nullptr;
  wxChoice* boot_device = nullptr;   // PXE, disk, BIOS setup
  wxChoice* boot_persist = nullptr;  // next boot only, always
  ModernButton* bt_set_bootdev = nullptr;
  wxTextCtrl* power_output = nullptr;

 private:
  wxWindow* build_system_page();
  wxWindow* build_sensor_page();
  wxWindow* build_event_page();
  wxWindow* build_network_page();
  wxWindow* build_user_page();
  wxWindow* build_power_page();
  void show_power(const std::string& output);
  // Asks `question`, then runs `command` (its errors shown in the tab's output) and reads the
  // state again.
  void power_action(const wxString& question, const std::string& command, wxButton* button);
  void show_system(const std::string& output);
  void show_sensors(const std::string& output);
  void show_network(const std::string& output);
  void show_users(const std::string& output);
  void sync_address_fields();

  std::shared_ptr<ssh::sshClient> conn_;
  int running_ = 0;
  kit::WindowLife life_;
};

}  // namespace harbix::monitor::ui
