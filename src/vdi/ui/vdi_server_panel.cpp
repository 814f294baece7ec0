#include "vdi/ui/vdi_server_panel.h"

#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/sizer.h>

#include "app/globals.h"
#include "app/logging.h"
#include "app/utils.h"
#include "kit/Images.h"
#include "kit/dialogs.h"
#include "kit/look.h"
#include "kit/mBitmapButton.h"
#include "kit/mPlateButton.h"
#include "kit/mULC_Report.h"
#include "kit/questions.h"
#include "monitor/ui/ClusterMonitorDlg.h"
#include "monitor/ui/IPMIDialog.h"
#include "ssh/ssh_client.h"
#include "vdi/ui/bcache_moniter.h"
#include "vdi/ui/gfs_moniter.h"
#include "vdi/ui/server_shell_panel.h"
#include "vdi/vdi_db.h"
#include "workspace/ui/system_moniter.h"

namespace harbix::vdi::ui {

vdi_server_panel::vdi_server_panel(wxWindow* parent, std::shared_ptr<vdi::vdi_db> db, Session conn,
                                   const wxString& web_backend)
    : wxPanel(parent), vdi_db(std::move(db)), vdi_conn(std::move(conn)), web_backend_(web_backend) {
  SetBackgroundColour(kit::bgcolor());
  auto* column = new wxBoxSizer(wxVERTICAL);
  auto* bar = new wxBoxSizer(wxHORIZONTAL);
  bt_gfs = new kit::mPlateButton(this, "gfs", wxString::FromUTF8("分布式存储"), wxSize(-1, 23));
  bt_gfs->set_menu({wxString::FromUTF8("分布式存储检测"), wxString::FromUTF8("bcache监控")});
  bar->Add(bt_gfs, 0, wxLEFT, 5);
  bt_cluster = new kit::mPlateButton(this, "cluster", wxString::FromUTF8("集群监控"), wxSize(-1, 23));
  bar->Add(bt_cluster, 0, wxLEFT, 5);
  bt_cluster->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { open_cluster_monitor(); });
  column->Add(bar, 0, wxTOP, 2);
  ulc = new kit::mULC_Report(this, 1);
  ulc->create({"ip", wxString::FromUTF8("主机名"), "UUID", wxString::FromUTF8("任务"), wxString::FromUTF8("操作")});
  ulc->setColumnWidth({120, 120, 260, 80, 40}, 2);
  column->Add(ulc, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 5);
  column->AddSpacer(5);
  SetSizer(column);
  bind_storage_menu();
}

void vdi_server_panel::refresh() {
  menu_.reset();
  ulc->DeleteAllItems();
  row_buttons.clear();
  compute_conn_dic.clear();
  refreshing_ = true;
  // The accounts as the settings give them now, read here on the GUI thread.
  const std::string user = app::globals.vdi_user, user_pwd = app::globals.vdi_user_pwd;
  const std::string root_pwd = app::globals.vdi_root_pwd, docker_port = app::globals.docker_port;
  const bool docker = app::globals.is_docker;
  const std::uint64_t ticket = refreshes_.next();
  auto post = life_.poster();
  app::new_thread([self = this, db = vdi_db, post, ticket, user, user_pwd, root_pwd, docker_port, docker] {
    Result r;
    try {
      r.controller_is_compute = !db->get_controller_as_compute().empty();
      if (!r.controller_is_compute) r.controllers = db->get_controllers();
      r.computes = db->get_compute_nodes();
    } catch (const std::exception& e) {
      r.error = e.what();
      app::logger()->error("the server list could not be read: {}", r.error);
    }
    // From the refresh worker to the GUI thread; an outdated refresh shows nothing.
    post([self, r, ticket, user, user_pwd, root_pwd, docker_port, docker] {
      if (!self->refreshes_.current(ticket)) return;
      self->refreshing_ = false;
      self->show(r, user, user_pwd, root_pwd, docker_port, docker);
    });
  });
}

void vdi_server_panel::show(const Result& r, const std::string& user, const std::string& user_pwd,
                            const std::string& root_pwd, const std::string& docker_port, bool docker) {
  const bool complete = r.error.empty();
  // A refresh that failed before its first answer leaves "not known".
  if (complete || r.controller_is_compute || !r.controllers.empty()) console_is_compute = r.controller_is_compute;
  if (!r.controller_is_compute && !r.controllers.empty()) {
    const Row& c = r.controllers.front();
    console_conn = std::make_shared<ssh::sshClient>(cell_text(c.at(0)), 22, user, user_pwd, 0);
    add_row(c, console_conn);
  }
  for (const Row& n : r.computes) {
    const std::string address = cell_text(n.at(0));
    Session s;
    const auto idx = int(row_buttons.size());
    if (docker) {
      ssh::Port port(docker_port);
      try {
        port = std::stoi(docker_port);  // the container port as a whole number
      } catch (const std::exception&) {
        // left as typed: the login then reports it
      }
      s = std::make_shared<ssh::sshClient>(address, port, "root", root_pwd, idx);
    } else {
      s = std::make_shared<ssh::sshClient>(address, 22, user, user_pwd, idx);
    }
    compute_conn_dic.emplace_back(address, s);
    add_row(n, s);
  }
  ulc->setColumnWidth({120, 120, 260, 80, 40}, 2);
  if (!complete) kit::mMessageBox(wxString::FromUTF8(r.error));
}

void vdi_server_panel::add_row(const Row& row, const Session& session) {
  auto* button = new kit::mBitmapButton(ulc, "caozuo", wxString::FromUTF8("操作"));
  button->SetData(session);
  button->Bind(wxEVT_BUTTON, [this, button](wxCommandEvent&) { on_btmore(button); });
  row_buttons.push_back(button);
  ulc->insert({wxString::FromUTF8(cell_text(row.at(0))), wxString::FromUTF8(cell_text(row.at(1))),
               wxString::FromUTF8(cell_text(row.at(2))), wxString::FromUTF8("无"), button});
}

wxFrame* vdi_server_panel::open_cluster_monitor() {
  try {
    auto* window = new monitor::ui::ClusterMonitorDlg(this, vdi_db, get_all_servers_conn());
    window->Show();
    return window;
  } catch (const std::exception& e) {
    kit::mErrorDlg(wxString::FromUTF8(e.what()));
    return nullptr;
  }
}

std::vector<Session> vdi_server_panel::get_all_servers_conn() const {
  std::vector<Session> all;
  if (console_is_compute == false && console_conn) all.push_back(console_conn);
  for (const auto& [address, s] : compute_conn_dic) all.push_back(s);
  return all;
}

void vdi_server_panel::on_btmore(kit::mBitmapButton* button) {
  _conn_on_btmore = std::any_cast<Session>(button->GetData());
  if (!menu_) {
    menu_ = std::make_unique<wxMenu>();
    const std::tuple<int, const char*, const char*> entries[] = {
        {kConsole, "控制台", "console"}, {kMonitor, "系统监测", "moniter"}, {kIpmi, "IPMI配置", "ipmi"}};
    for (const auto& [id, text, icon] : entries) {
      auto* item = new wxMenuItem(menu_.get(), id, wxString::FromUTF8(text));
      item->SetBitmap(kit::get_image(icon));
      menu_->Append(item);
    }
    menu_->Bind(wxEVT_MENU, [this](wxCommandEvent& e) { on_menu(e.GetId()); });
  }
  PopupMenu(menu_.get(), ScreenToClient(wxGetMousePosition()));
}

void vdi_server_panel::on_menu(int id) {
  if (!_conn_on_btmore) return;
  switch (id) {
    case kConsole:
      open_console(_conn_on_btmore);
      break;
    case kMonitor:
    case kIpmi:
      with_login(_conn_on_btmore, id);
      break;
    default:
      break;
  }
}

bool vdi_server_panel::logging_in(const Session& session) const { return logins_.contains(session.get()); }

void vdi_server_panel::set_task(const Session& session, const char* text) {
  for (std::size_t i = 0; i < row_buttons.size(); ++i)
    if (std::any_cast<Session>(row_buttons[i]->GetData()) == session)
      if (kit::CellNode* row = ulc->row(long(i))) ulc->set_text(row, 3, wxString::FromUTF8(text));
}

// Both windows need a logged-in session. A session that is live is used as it is: a second
// login would replace its shell, under the terminal window that shows it. Only a dead one logs
// in again, on a worker; the row says so meanwhile, and the window opens when the login is in.
void vdi_server_panel::with_login(const Session& session, int id) {
  if (!logins_.insert(session.get()).second) return;  // one login per session at a time
  set_task(session, "连接中");
  app::new_thread([session, id, post = life_.poster(), self = this] {
    std::string error;
    try {
      if (!(session->is_connected() && session->linkok())) session->connect();
    } catch (const std::exception& e) {
      error = e.what();
      app::logger()->error("{}: the login for the row menu failed: {}", session->host.get(), error);
    }
    // From the login worker to the GUI thread; dropped once the page is gone.
    post([self, session, id, error] {
      self->logins_.erase(session.get());
      self->set_task(session, "无");
      if (!error.empty()) {
        app::Question q;
        q.title = "错误";
        q.text = error;
        q.can_cancel = false;
        kit::ask(self->life_, std::move(q));
        return;
      }
      self->open_for(session, id);
    });
  });
}

void vdi_server_panel::open_for(const Session& session, int id) {
  if (id == kMonitor) {
    if (auto* monitor = workspace::ui::system_moniter::create(this, wxString::FromUTF8(session->host.get()), session)) {
      monitor->Show();
      monitor->Raise();
    }
    return;
  }
  // The IPMI manager is modal: opened from a call of its own, never inside the delivery.
  CallAfter([session] {
    monitor::ui::IPMIDialog dialog(nullptr, session);
    dialog.ShowModal();
  });
}

wxFrame* vdi_server_panel::open_console(const Session& session) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, wxString::FromUTF8("connect to " + session->host.get()),
                            wxDefaultPosition, wxSize(800, 600));
  wxIcon icon;
  icon.CopyFromBitmap(kit::get_image("console"));
  frame->SetIcon(icon);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(new server_shell_panel(frame, session, web_backend_), 1, wxEXPAND);
  frame->SetSizer(sizer);
  frame->Show();
  return frame;
}

// ---- storage windows

void vdi_server_panel::bind_storage_menu() {
  wxMenu* menu = bt_gfs->GetMenu();
  menu->Bind(wxEVT_MENU, [this, menu](wxCommandEvent& e) {
    const wxString label = menu->GetLabelText(e.GetId());
    // After the menu has closed: the windows load at once.
    CallAfter([this, label] {
      if (label == wxString::FromUTF8("分布式存储检测"))
        open_gfs_moniter();
      else if (label == wxString::FromUTF8("bcache监控"))
        open_bcache_moniter();
    });
  });
}

wxFrame* vdi_server_panel::open_gfs_moniter() {
  auto* frame = new gfs_moniter(nullptr, wxString::FromUTF8("分布式存储检测"), vdi_db, vdi_conn);
  frame->Show();
  return frame;
}

wxFrame* vdi_server_panel::open_bcache_moniter() {
  auto* frame = new bcache_moniter(nullptr, wxString::FromUTF8(vdi_db->host() + " - bcache"), vdi_db);
  frame->Show();
  return frame;
}

}  // namespace harbix::vdi::ui
