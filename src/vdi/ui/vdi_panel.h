#pragma once
// The VDI view: the label book with the five management pages, the connection pair every
// page works through, the database check at each page change, the lost-connection handling
// and the guard for background actions. GUI thread only, except check_db_connection and
// db_operation, which any thread may call.

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <wx/panel.h>

#include "app/delivery.h"
#include "app/logging.h"
#include "kit/gui_post.h"

namespace harbix::ssh {
class sshClient;
}
namespace harbix::kit {
class mLabelBook;
}

namespace harbix::vdi {
class vdi_db;
}

namespace harbix::vdi::ui {

class CloudPopWindow;
class VdiPage;
class vdi_image_panel;
class vdi_log_panel;
class vdi_network_panel;
class vdi_server_panel;
class vdi_vm_panel;

class vdi_panel : public wxPanel {
 public:
  struct Options {
    wxString web_backend;  // for the node terminal windows
    // The main panel's switches between the VDI view and the SSH workspace.
    std::function<void()> switch_to_vdi, switch_to_ssh;
    // The application's pair; made here when it holds none.
    std::shared_ptr<vdi::vdi_db> db;
    std::shared_ptr<ssh::sshClient> conn;
  };

  vdi_panel(wxWindow* parent, Options options);
  ~vdi_panel() override;

  // Opens the database anew; false (and the lost-connection handling posted) when that fails.
  // Any thread.
  bool check_db_connection();

  // Runs `action` when the database check passes; its result, or nothing when the check or
  // the action failed (logged, and shown as "操作失败: ..."). Any thread, meant for workers.
  template <class F>
  auto db_operation(F action) {
    using R = std::invoke_result_t<F>;
    using Out = std::conditional_t<std::is_void_v<R>, bool, R>;
    std::optional<Out> out;
    if (!check_db_connection()) return out;
    try {
      if constexpr (std::is_void_v<R>) {
        action();
        out = true;
      } else {
        out = action();
      }
    } catch (const std::exception& e) {
      operation_failed(e.what());
    }
    return out;
  }

  // The current page's refresh, without the database check ("刷新" of the main window).
  void refresh_current();
  // What the main window's "断开连接" and the lost-connection handling both do: the console
  // session closed when alive and the database disconnected, on a worker; `then` runs on the
  // GUI thread afterwards.
  void disconnect(std::function<void()> then = {});

  std::shared_ptr<vdi::vdi_db> vdi_db;
  std::shared_ptr<ssh::sshClient> vdi_conn;
  kit::mLabelBook* lb;
  CloudPopWindow* popup;
  vdi_server_panel* server_panel;
  vdi_image_panel* image_panel;
  vdi_vm_panel* vm_panel;
  vdi_network_panel* network_panel;
  vdi_log_panel* log_panel;
  std::vector<VdiPage*> pages;  // in tab order; null where a page is not built yet

 private:
  void on_page_changed();
  void wire_inspectors();
  void on_lost_connection();
  void operation_failed(const std::string& error);
  static bool check(const std::shared_ptr<vdi::vdi_db>& db, const std::shared_ptr<std::atomic<bool>>& lost,
                    const kit::WindowLife::Poster& post, vdi_panel* self);

  Options options_;
  app::Latest page_changes_;
  std::shared_ptr<std::atomic<bool>> lost_pending_ = std::make_shared<std::atomic<bool>>(false);
  kit::WindowLife life_;
};

}  // namespace harbix::vdi::ui
