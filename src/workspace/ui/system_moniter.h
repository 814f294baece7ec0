#pragma once
// The live load of one server reached through a logged-in session: CPU, memory, swap, uptime
// and load, one network interface's rates and link details, and each block device's rates,
// IOPS and busy share. The window owns its sampling thread: it starts it when it is built and
// stops it (waiting for it) before it goes, so no reading ever reaches a destroyed window.
// GUI thread only.

#include <map>
#include <memory>
#include <string>

#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>

#include "app/delivery.h"
#include "kit/gui_post.h"
#include "workspace/sample_tracker.h"
#include "workspace/system_probe.h"
#include "workspace/system_sampler.h"

namespace harbix::ssh {
class sshClient;
}

namespace harbix::kit {
class mGauge;
class mPlateButton;
class mPopupWindow;
}  // namespace harbix::kit

namespace harbix::workspace::ui {

class system_moniter : public wxFrame {  // NOLINT(readability-identifier-naming): the program's name for it
 public:
  // Reads the basic information and the first sample, waiting for both, and builds the window
  // (not shown yet). When either cannot be read, the message box shows the error's text and
  // nothing is built: null.
  static system_moniter* create(wxWindow* parent, const wxString& title, std::shared_ptr<ssh::sshClient> conn);

  system_moniter(wxWindow* parent, const wxString& title, std::shared_ptr<ssh::sshClient> conn, BasicInfo info,
                 const Sample& first);
  ~system_moniter() override;

  // The running flag: set until the window closes.
  bool MONITER_STAT() const { return sampler_ && sampler_->running(); }  // NOLINT(readability-identifier-naming)
  SystemSampler& sampler() { return *sampler_; }

  struct DiskRow {
    wxStaticText* name;
    kit::mGauge* busy;
    wxStaticText *read, *write, *iops, *mount;
  };

  kit::mPlateButton *bt_system, *bt_net, *bt_disk;
  wxSpinCtrl* sp_interval;
  wxStaticText *st_uptime, *st_load;
  kit::mGauge *g_cpu, *g_mem, *g_swap;
  wxChoice* ch_net;
  wxStaticText *st_upload, *st_download, *st_speed, *st_port, *st_link;
  std::map<std::string, DiskRow> disk_rows;
  kit::mPopupWindow *pop_system, *pop_net, *pop_disk;

  void show_readings(const Readings& readings);
  void show_details(const LinkDetails& details);
  // The popup of a title button, at the button's screen position offset by 30, 30.
  void show_popup(kit::mPopupWindow* popup, kit::mPlateButton* button);

 private:
  void build_title_rows();
  void build_net_rows(const std::vector<std::string>& interfaces);
  void build_disk_rows(const std::vector<std::string>& disks);
  void build_popups();
  // Reads the chosen interface's details on a thread of their own.
  void request_details();
  void on_close(wxCloseEvent& event);

  std::shared_ptr<ssh::sshClient> conn_;
  BasicInfo info_;
  wxBoxSizer* top_;
  app::Latest details_ticket_;  // a slow answer for an interface chosen before is dropped
  kit::WindowLife life_;        // outlives sampler_, so the thread can still post while it ends
  std::unique_ptr<SystemSampler> sampler_;
};

}  // namespace harbix::workspace::ui
