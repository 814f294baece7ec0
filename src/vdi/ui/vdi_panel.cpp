#include "vdi/ui/vdi_panel.h"

#include <wx/sizer.h>

#include "app/utils.h"
#include "kit/dialogs.h"
#include "kit/look.h"
#include "kit/mLabelBook.h"
#include "ssh/ssh_client.h"
#include "vdi/ui/CloudPopWindow.h"
#include "vdi/ui/vdi_image_panel.h"
#include "vdi/ui/vdi_instance_panel.h"
#include "vdi/ui/vdi_log_panel.h"
#include "vdi/ui/vdi_network_panel.h"
#include "vdi/ui/vdi_page.h"
#include "vdi/ui/vdi_server_panel.h"
#include "vdi/ui/vdi_vm_panel.h"
#include "vdi/vdi_db.h"

namespace harbix::vdi::ui {

vdi_panel::vdi_panel(wxWindow* parent, Options options)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL), options_(std::move(options)) {
  // The view starts hidden (the main panel shows it on a switch): its pages are then built
  // into a window that is not on the screen, which costs no drawing and no realisation.
  Hide();
  vdi_db = options_.db ? options_.db : std::make_shared<vdi::vdi_db>();
  vdi_conn = options_.conn ? options_.conn : std::make_shared<ssh::sshClient>();
  SetBackgroundColour(kit::bgcolor());

  server_panel = new vdi_server_panel(this, vdi_db, vdi_conn, options_.web_backend);
  std::vector<wxWindow*> windows = {server_panel};
  pages = {server_panel};
  image_panel = new vdi_image_panel(this, vdi_db);
  windows.push_back(image_panel);
  pages.push_back(image_panel);
  vm_panel = new vdi_vm_panel(this, vdi_db);
  windows.push_back(vm_panel);
  pages.push_back(vm_panel);
  network_panel = new vdi_network_panel(this, vdi_db);
  windows.push_back(network_panel);
  pages.push_back(network_panel);
  log_panel = new vdi_log_panel(this, vdi_db, vdi_conn, options_.web_backend);
  windows.push_back(log_panel);
  pages.push_back(log_panel);
  const std::vector<wxString> labels = {wxString::FromUTF8("服务器"), wxString::FromUTF8("模板"),
                                        wxString::FromUTF8("桌面"), wxString::FromUTF8("网络"),
                                        wxString::FromUTF8("日志")};
  lb = new kit::mLabelBook(this, labels, windows, {"node", "image", "vm", "vdi_network", "vdi_log"});
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(lb, 1, wxEXPAND);
  SetSizer(sizer);
  lb->book->Bind(wxEVT_BOOKCTRL_PAGE_CHANGED, [this](wxBookCtrlEvent& e) {
    e.Skip();
    on_page_changed();
  });

  wire_inspectors();

  popup = new CloudPopWindow(this, vdi_db, vdi_conn, [this] {
    if (options_.switch_to_vdi) options_.switch_to_vdi();
    server_panel->refresh();
  });
}

vdi_panel::~vdi_panel() = default;

void vdi_panel::wire_inspectors() {
  // The inspectors' workers run their actions through this view's guard; the view lives as
  // long as the main frame.
  const vdi_instance_panel::Context context{vdi_db, vdi_conn,
                                            [this](const std::function<void()>& action) { db_operation(action); }};
  image_panel->inst->attach(context);
  vm_panel->inst->attach(context);
}

bool vdi_panel::check_db_connection() { return check(vdi_db, lost_pending_, life_.poster(), this); }

bool vdi_panel::check(const std::shared_ptr<vdi::vdi_db>& db, const std::shared_ptr<std::atomic<bool>>& lost,
                      const kit::WindowLife::Poster& post, vdi_panel* self) {
  try {
    db->connect();
    return true;
  } catch (const std::exception& e) {
    app::logger()->error("the VDI database check failed: {}", e.what());
  }
  // Several checks may fail together (a page change and a background action): the user is
  // told once. From the checking thread to the GUI thread.
  if (!lost->exchange(true)) post([self] { self->on_lost_connection(); });
  return false;
}

void vdi_panel::on_page_changed() {
  const std::uint64_t ticket = page_changes_.next();
  const int page = lb->GetSelection();
  auto post = life_.poster();
  // The check opens a connection, which may take the login timeout: off the GUI thread.
  app::new_thread([self = this, db = vdi_db, lost = lost_pending_, ticket, page, post] {
    // The worker keeps the database and the poster, never touches the panel: `self` is used
    // only in calls posted through the panel's poster, which are dropped once it is gone.
    if (!check(db, lost, post, self)) return;
    // From the check worker to the GUI thread: a later page change makes this one outdated.
    post([self, ticket, page] {
      if (!self->page_changes_.current(ticket) || page < 0 || std::size_t(page) >= self->pages.size()) return;
      self->lb->GetPage(std::size_t(page))->Layout();
      if (VdiPage* p = self->pages[std::size_t(page)]) p->refresh();
    });
  });
}

void vdi_panel::refresh_current() {
  const int page = lb->GetSelection();
  if (page >= 0 && std::size_t(page) < pages.size() && pages[std::size_t(page)]) pages[std::size_t(page)]->refresh();
}

void vdi_panel::disconnect(std::function<void()> then) {
  auto post = life_.poster();
  app::new_thread([db = vdi_db, conn = vdi_conn, post, then = std::move(then)] {
    conn->close();
    db->disconnect();
    // From the disconnect worker to the GUI thread.
    if (then) post(then);
  });
}

void vdi_panel::on_lost_connection() {
  if (options_.switch_to_ssh) options_.switch_to_ssh();
  disconnect([this] {
    kit::mMessageBox(wxString::FromUTF8("数据库连接已断开，请重新连接服务器"));
    *lost_pending_ = false;
  });
}

void vdi_panel::operation_failed(const std::string& error) {
  app::logger()->error("Database operation failed: {}", error);
  // From the caller's worker thread to the GUI thread.
  life_.post([error] { kit::mMessageBox(wxString::FromUTF8("操作失败: ") + wxString::FromUTF8(error)); });
}

}  // namespace harbix::vdi::ui
