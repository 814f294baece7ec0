#pragma once
// The live load of one server reached through a logged-in session: CPU, memory, swap, uptime
// and load, one network interface's rates and link details, and each block device's rates,
// IOPS and busy share. It opens at once in a loading state: the basic information and the
// first sample are read on a worker, and the window fills when both are in. Closing it never
// waits: the load and the sampling thread are cancelled and end on their own, and nothing they
// read afterwards reaches the window. GUI thread only.

#include <map>
#include <memory>
#include <stop_token>
#include <string>

#include <wx/activityindicator.h>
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
  // Builds the window in its loading state (not shown yet) and starts reading the basic
  // information and the first sample on a worker. When either cannot be read within the
  // configured timeout, the window goes and the message box shows the error's text.
  static system_moniter* create(wxWindow* parent, const wxString& title, std::shared_ptr<ssh::sshClient> conn);

  system_moniter(wxWindow* parent, const wxString& title, std::shared_ptr<ssh::sshClient> conn);
  ~system_moniter() override;

  // The running flag: set until the window closes.
  bool MONITER_STAT() const { return running_; }  // NOLINT(readability-identifier-naming)
  // Until the basic information and the first sample are in.
  bool loading() const { return !sampler_; }
  // Once loaded.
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
  kit::mPopupWindow *pop_system = nullptr, *pop_net = nullptr, *pop_disk = nullptr;
  wxStaticText* st_loading;  // "加载中…" while loading
  wxActivityIndicator* busy;

  void show_readings(const Readings& readings);
  void show_details(const LinkDetails& details);
  // The popup of a title button, at the button's screen position offset by 30, 30.
  void show_popup(kit::mPopupWindow* popup, kit::mPlateButton* button);

 private:
  void build_title_rows();
  void build_net_rows();
  void build_disk_rows(const std::vector<std::string>& disks);
  void build_popups();
  // Starts the worker that reads what the window is built from.
  void load();
  // GUI thread, with the worker's answer.
  void loaded(BasicInfo info, const Sample& first);
  // Reads the chosen interface's details on a thread of their own.
  void request_details();
  void on_close(wxCloseEvent& event);

  std::shared_ptr<ssh::sshClient> conn_;
  BasicInfo info_;
  wxBoxSizer* top_;
  wxBoxSizer* disks_;  // the disk rows, under "磁盘"
  bool running_ = true;
  std::stop_source load_stop_;  // cancels the load when the window closes first
  app::Latest details_ticket_;  // a slow answer for an interface chosen before is dropped
  kit::WindowLife life_;        // outlives sampler_, so the thread can still post while it ends
  std::unique_ptr<SystemSampler> sampler_;
};

}  // namespace harbix::workspace::ui
