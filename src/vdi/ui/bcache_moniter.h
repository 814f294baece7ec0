#pragma once
// The bcache monitor: every brick with a cache device, with its bcache device and that
// device's values read live from the nodes, and the write-back threshold of one or of many
// checked devices. The nodes are read in parallel on a fixed pool of `max_thread` workers;
// every window change is posted back to the GUI thread. GUI thread only.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <wx/frame.h>

#include "app/delivery.h"
#include "kit/gui_post.h"

class wxActivityIndicator;

namespace harbix::app {
class WorkerPool;
}
namespace harbix::ssh {
class sshClient;
}
namespace harbix::kit {
class mButton;
class mListCtrl;
}  // namespace harbix::kit
namespace harbix::vdi {
class vdi_db;
}

namespace harbix::vdi::ui {

// A new, not yet logged-in session for a storage node (any thread).
using NodeSessions = std::function<std::shared_ptr<ssh::sshClient>(const std::string& address)>;
// Node sessions as the storage windows make them: the VDI user's account on port 22.
NodeSessions vdi_user_sessions();

class bcache_moniter : public wxFrame {
 public:
  bcache_moniter(wxWindow* parent, const wxString& title, std::shared_ptr<vdi::vdi_db> db,
                 NodeSessions sessions = vdi_user_sessions());
  ~bcache_moniter() override;

  // Reads the bricks and their nodes again ("刷新").
  void load();
  void on_select_all();
  // "设置回写阈值" for the checked rows, and the row menu's for the selected row.
  void on_set_threshold();
  void on_set_row_threshold();
  // True while a loading or a threshold action for checked rows runs.
  bool busy() const { return loading_ || setting_; }

  std::shared_ptr<vdi::vdi_db> vdi_db;
  std::map<std::string, std::vector<std::string>> host_brick_map;             // node -> bricks
  std::map<std::string, std::map<std::string, std::size_t>> brick_index_map;  // node -> brick -> row
  kit::mListCtrl* list;
  kit::mButton* bt_select_all;
  kit::mButton* bt_threshold;
  kit::mButton* bt_refresh;
  wxActivityIndicator* indicator;

 private:
  struct Loaded;
  void start_indicator();
  void stop_indicator();
  void show(const Loaded& loaded);

  NodeSessions sessions_;
  std::shared_ptr<app::WorkerPool> pool_;
  app::Latest loads_;
  bool loading_ = false;
  bool setting_ = false;
  kit::WindowLife life_;
};

}  // namespace harbix::vdi::ui
