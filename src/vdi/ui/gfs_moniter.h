#pragma once
// The storage check window: the controller's GlusterFS and bcache versions, the storage volumes
// and nodes from the database, the GlusterFS status commands and the speed test on checked
// nodes, with every result appended to a log view. Node work runs on one worker thread per
// action, each node logged in for its command only; the results are posted to the GUI thread
// in node order. GUI thread only.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <wx/frame.h>

#include "kit/gui_post.h"
#include "vdi/ui/bcache_moniter.h"

class wxStaticText;

namespace harbix::kit {
class mButton;
class mListCtrl;
class mSTC;
}  // namespace harbix::kit

namespace harbix::vdi::ui {

class gfs_moniter : public wxFrame {
 public:
  using Session = std::shared_ptr<ssh::sshClient>;

  gfs_moniter(wxWindow* parent, const wxString& title, std::shared_ptr<vdi::vdi_db> db, Session vdi_conn,
              NodeSessions sessions = vdi_user_sessions());

  // A node row (address, host name, pool) with its session, as the loading adds them.
  void add_node(const std::string& address, const std::string& host_name, const std::string& pool);
  void on_select_all();
  // The two checks on the checked rows (buttons) or on the selected row (row menu).
  void on_check_pools();
  void on_check_volumes();
  void on_row_check_pool();
  void on_row_check_volume();
  void on_speed_test();
  void on_clear();
  // True while the loading or a node action runs.
  bool busy() const { return loading_ || actions_ > 0; }

  std::shared_ptr<vdi::vdi_db> vdi_db;
  Session conn;
  std::map<std::string, Session> node_conns;
  bool is_selected_all = false;
  wxStaticText* gfs_version;
  wxStaticText* bcache_version;
  kit::mListCtrl* volume_list;
  kit::mListCtrl* node_list;
  kit::mSTC* log;
  kit::mButton* bt_select_all;
  kit::mButton* bt_check_pools;
  kit::mButton* bt_check_volumes;
  kit::mButton* bt_speed;
  kit::mButton* bt_clear;

 private:
  struct Check;
  void load();
  // Runs `check` on `addresses` in order on a worker, appending each header and result.
  void run_checks(std::vector<std::string> addresses, const Check& check, kit::mButton* button);
  std::vector<std::string> checked_nodes() const;
  std::vector<std::string> selected_node() const;
  wxStaticText* heading(const char* text);

  NodeSessions sessions_;
  bool loading_ = false;
  int actions_ = 0;
  kit::WindowLife life_;
};

}  // namespace harbix::vdi::ui
