#pragma once
// The server page: the installation's controller and compute nodes from the database, one
// unconnected session per node with the account that node takes, and the row menu that opens
// a node's terminal window. The statements run on a worker; rows and sessions are made on the
// GUI thread when the results come back. The row menu's logins run on workers too, and only
// for a session that is not live. GUI thread only.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <wx/panel.h>

#include "app/delivery.h"
#include "kit/gui_post.h"
#include "vdi/db_types.h"
#include "vdi/ui/vdi_page.h"

class wxFrame;
class wxMenu;

namespace harbix::ssh {
class sshClient;
}
namespace harbix::kit {
class mBitmapButton;
class mPlateButton;
class mULC_Report;
}  // namespace harbix::kit

namespace harbix::vdi {
class vdi_db;
}

namespace harbix::vdi::ui {

using Session = std::shared_ptr<ssh::sshClient>;

class vdi_server_panel : public wxPanel, public VdiPage {
 public:
  enum MenuId { kConsole = 20001, kMonitor = 20002, kIpmi = 20003 };

  vdi_server_panel(wxWindow* parent, std::shared_ptr<vdi::vdi_db> db, Session conn, const wxString& web_backend = "");

  void refresh() override;
  // The controller's session first when it is listed on its own, then the compute nodes'.
  std::vector<Session> get_all_servers_conn() const;
  // A row menu entry for the session of the last pressed "操作" button.
  void on_menu(int id);
  // "集群监控": the cluster monitor over the page's node sessions.
  wxFrame* open_cluster_monitor();
  // The terminal window of a node ("控制台").
  wxFrame* open_console(const Session& session);
  // The storage windows of the "分布式存储" menu, on the page's database and console session.
  wxFrame* open_gfs_moniter();
  wxFrame* open_bcache_moniter();
  // True while a refresh runs.
  bool refreshing() const { return refreshing_; }
  // True while the row menu logs `session` in, on its worker.
  bool logging_in(const Session& session) const;

  std::shared_ptr<vdi::vdi_db> vdi_db;
  Session vdi_conn;
  std::vector<std::pair<std::string, Session>> compute_conn_dic;  // address -> session, row order
  std::optional<bool> console_is_compute;
  Session console_conn;
  Session _conn_on_btmore;
  kit::mULC_Report* ulc;
  kit::mPlateButton* bt_gfs;
  kit::mPlateButton* bt_cluster;
  std::vector<kit::mBitmapButton*> row_buttons;  // the "操作" button of each row

 private:
  struct Result {
    bool controller_is_compute = false;
    Rows controllers, computes;
    std::string error;  // the statement that failed ends the refresh
  };
  void show(const Result& result, const std::string& vdi_user, const std::string& vdi_user_pwd,
            const std::string& root_pwd, const std::string& docker_port, bool docker);
  void add_row(const Row& row, const Session& session);
  void on_btmore(kit::mBitmapButton* button);
  void with_login(const Session& session, int id);
  void open_for(const Session& session, int id);
  void set_task(const Session& session, const char* text);  // the row's "任务" column
  void bind_storage_menu();

  wxString web_backend_;
  std::unique_ptr<wxMenu> menu_;
  app::Latest refreshes_;
  bool refreshing_ = false;
  std::set<const ssh::sshClient*> logins_;  // sessions the row menu is logging in
  kit::WindowLife life_;
};

}  // namespace harbix::vdi::ui
