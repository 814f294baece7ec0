#pragma once
// The cluster monitor: one row per node session with its CPU, memory and data-disk gauges,
// live from the window's own connections, which one loop thread drives (monitor::ClusterLoop).
// The sessions given are only read for their host, port and account; they are never logged
// in by this window. GUI thread only.

#include <functional>
#include <memory>
#include <vector>

#include <wx/frame.h>

#include "app/delivery.h"
#include "kit/gui_post.h"
#include "monitor/cluster_loop.h"

class wxButton;
class wxTextCtrl;

namespace harbix::ssh {
class sshClient;
}
namespace harbix::vdi {
class vdi_db;
}
namespace harbix::kit {
class mGauge;
class mHyperTreeList;
struct CellNode;
}  // namespace harbix::kit

namespace harbix::monitor::ui {

class ClusterMonitorDlg : public wxFrame {
 public:
  using Session = std::shared_ptr<ssh::sshClient>;

  // Builds the window and starts its loop; the caller shows it. `options` are for tests and
  // measurements (time limits, known disks); the interval starts at 2 seconds.
  ClusterMonitorDlg(wxWindow* parent, std::shared_ptr<vdi::vdi_db> vdi_db, std::vector<Session> conn_list,
                    ClusterLoopOptions options = {});
  ~ClusterMonitorDlg() override;

  // "应用设置": the typed interval for every node from its next wait on.
  void on_apply();
  // Stops the loop (waiting for it at most a second) and destroys the window.
  void OnCloseWindow(wxCloseEvent& event);

  std::shared_ptr<vdi::vdi_db> vdi_db;
  std::vector<Session> conn_list;
  int refresh_interval = 2;
  wxTextCtrl* interval_input = nullptr;
  wxButton* apply_button = nullptr;
  kit::mHyperTreeList* tree = nullptr;
  std::vector<kit::CellNode*> rows;  // indexed like conn_list
  std::vector<kit::mGauge*> cpu_gauges, mem_gauges, ssd_gauges, sata_gauges;
  // The apply messages (a system message box); tests answer them.
  std::function<void(const wxString& text, const wxString& title, long style)> message_box;

 private:
  void show(const std::vector<NodeReport>& reports);
  void show_status(std::size_t index, NodeStatus status);
  void load_names();

  std::vector<bool> has_status_;  // a row whose name cell shows a status keeps it
  std::unique_ptr<ClusterLoop> loop_;
  std::unique_ptr<app::Batcher<NodeReport>> reports_;
  kit::WindowLife life_;
};

}  // namespace harbix::monitor::ui
