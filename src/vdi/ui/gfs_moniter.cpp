#include "vdi/ui/gfs_moniter.h"

#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "app/logging.h"
#include "app/utils.h"
#include "kit/Images.h"
#include "kit/dialogs.h"
#include "kit/look.h"
#include "kit/mButton.h"
#include "kit/mListCtrl.h"
#include "kit/mSTC.h"
#include "ssh/ssh_client.h"
#include "vdi/db_types.h"
#include "vdi/storage.h"
#include "vdi/ui/check_speed_dlg.h"
#include "vdi/vdi_db.h"

namespace harbix::vdi::ui {

namespace {

wxString u8(const std::string& s) { return wxString::FromUTF8(s); }

// A node command as both checks and the speed test run it: logged in for the command only.
// Worker thread.
std::string run_on_node(const std::shared_ptr<ssh::sshClient>& session, const std::string& command) {
  session->connect();
  try {
    std::string out = session->server_recv(command);
    session->close();
    return out;
  } catch (...) {
    session->close();
    throw;
  }
}

}  // namespace

struct gfs_moniter::Check {
  std::string (*header)(std::string_view address);
  std::string_view command;
  const char* trailer;
};

gfs_moniter::gfs_moniter(wxWindow* parent, const wxString& title, std::shared_ptr<vdi::vdi_db> db, Session vdi_conn,
                         NodeSessions sessions)
    : wxFrame(parent, wxID_ANY, title, wxDefaultPosition, wxSize(1024, 600)),
      vdi_db(std::move(db)),
      conn(std::move(vdi_conn)),
      sessions_(std::move(sessions)) {
  SetBackgroundColour(*wxWHITE);
  wxIcon icon;
  icon.CopyFromBitmap(kit::get_image("bt_moniter"));
  SetIcon(icon);
  auto* column = new wxBoxSizer(wxVERTICAL);

  column->Add(heading("组件版本(主控)"), 0, wxALL, 5);
  auto* versions = new wxBoxSizer(wxHORIZONTAL);
  versions->Add(new wxStaticText(this, wxID_ANY, u8("glusterfs版本：")), 0, wxALIGN_CENTER_VERTICAL);
  gfs_version = new wxStaticText(this, wxID_ANY, "", wxDefaultPosition, wxSize(150, -1));
  versions->Add(gfs_version, 0, wxALIGN_CENTER_VERTICAL);
  versions->AddSpacer(20);
  versions->Add(new wxStaticText(this, wxID_ANY, u8("bcache版本：")), 0, wxALIGN_CENTER_VERTICAL);
  bcache_version = new wxStaticText(this, wxID_ANY, "");
  versions->Add(bcache_version, 0, wxALIGN_CENTER_VERTICAL);
  column->Add(versions, 0, wxLEFT | wxRIGHT, 10);

  column->Add(heading("卷组信息"), 0, wxALL, 5);
  volume_list =
      new kit::mListCtrl(this, {u8("资源池"), u8("卷组名"), u8("卷组ID"), "UUID"}, wxSize(-1, 70), true, true);
  volume_list->SetColumnWidth(1, 100);
  volume_list->SetColumnWidth(2, 270);
  volume_list->SetColumnWidth(3, 280);
  column->Add(volume_list, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);

  column->Add(heading("节点检测"), 0, wxALL, 5);
  auto* bar = new wxBoxSizer(wxHORIZONTAL);
  auto button = [&](const char* label, const char* colour) {
    auto* b = new kit::mButton(this, u8(label), colour, wxSize(-1, 18), wxID_ANY, 8);
    bar->Add(b, 0, wxRIGHT, 5);
    return b;
  };
  bt_select_all = button("全选/取消", "blue");
  bt_check_pools = button("检查节点状态", "blue");
  bt_check_volumes = button("检查卷组状态", "blue");
  bt_speed = button("存储测速", "blue");
  bar->AddStretchSpacer();
  bt_clear = button("清空记录", "red");
  column->Add(bar, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);

  auto* bottom = new wxBoxSizer(wxHORIZONTAL);
  node_list = new kit::mListCtrl(this, {"IP", "HOSTNAME", u8("存储池")}, wxSize(500, -1), true);
  node_list->EnableCheckBoxes(true);
  node_list->SetColumnWidth(0, 120);
  node_list->SetColumnWidth(1, 250);
  node_list->SetPopupMenu({u8("检查节点状态"), u8("检查卷组状态")}, [this](wxCommandEvent& e) {
    auto* menu = dynamic_cast<wxMenu*>(e.GetEventObject());
    if (!menu) return;
    if (menu->GetLabelText(e.GetId()) == u8("检查卷组状态"))
      on_row_check_volume();
    else
      on_row_check_pool();
  });
  bottom->Add(node_list, 0, wxEXPAND);
  log = new kit::mSTC(this, kit::mSTC::shell);
  log->SetReadOnly(true);
  bottom->Add(log, 1, wxEXPAND | wxLEFT, 5);
  column->Add(bottom, 1, wxEXPAND | wxALL, 10);
  SetSizer(column);
  Centre();

  bt_select_all->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_select_all(); });
  bt_check_pools->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_check_pools(); });
  bt_check_volumes->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_check_volumes(); });
  bt_speed->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_speed_test(); });
  bt_clear->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_clear(); });
  load();
}

wxStaticText* gfs_moniter::heading(const char* text) {
  auto* t = new wxStaticText(this, wxID_ANY, u8(text));
  t->SetFont(kit::program_font(10, true));
  t->SetForegroundColour(wxColour(18, 150, 219));
  return t;
}

void gfs_moniter::add_node(const std::string& address, const std::string& host_name, const std::string& pool) {
  node_list->addRow({u8(address), u8(host_name), u8(pool)});
  node_conns[address] = sessions_(address);
}

void gfs_moniter::load() {
  loading_ = true;
  auto post = life_.poster();
  app::new_thread([self = this, post, db = vdi_db, console = conn] {
    // Each step's results go to the GUI thread as they come; a failure ends the loading there.
    try {
      for (const Row& r : db->get_gfs_volume_info()) {
        kit::Row row{u8(cell_text(r.at(0))), u8(cell_text(r.at(1))), u8(mount_name(cell_text(r.at(2)))),
                     u8(cell_text(r.at(3)))};
        post([self, row] { self->volume_list->addRow(row); });
      }
      for (const Row& r : db->get_gfs_node()) {
        const std::string address = cell_text(r.at(0)), host = cell_text(r.at(1)), pool = cell_text(r.at(2));
        post([self, address, host, pool] { self->add_node(address, host, pool); });
      }
      if (!console) throw std::runtime_error("no console session");
      const StorageVersions v = parse_versions(console->recv(std::string(kVersionsCommand)));
      post([self, v] {
        self->gfs_version->SetLabel(u8(v.glusterfs));
        self->bcache_version->SetLabel(u8(v.bcache));
        self->loading_ = false;
      });
    } catch (const std::exception& e) {
      const std::string error = e.what();
      app::logger()->error("the storage check window could not load: {}", error);
      post([self, error] {
        self->loading_ = false;
        kit::mMessageBox(u8(error));
      });
    }
  });
}

std::vector<std::string> gfs_moniter::checked_nodes() const {
  std::vector<std::string> out;
  for (const wxString& a : node_list->GetSelectedItemText(0)) out.push_back(a.utf8_string());
  return out;
}

std::vector<std::string> gfs_moniter::selected_node() const {
  if (auto a = node_list->getItemData(0)) return {a->utf8_string()};
  return {};
}

void gfs_moniter::run_checks(std::vector<std::string> addresses, const Check& check, kit::mButton* button) {
  std::vector<std::pair<std::string, Session>> nodes;
  for (const auto& a : addresses)
    if (auto it = node_conns.find(a); it != node_conns.end()) nodes.emplace_back(a, it->second);
  if (button) button->Disable();
  ++actions_;
  auto post = life_.poster();
  app::new_thread([self = this, post, nodes, check, button] {
    for (const auto& [address, session] : nodes) {
      std::string out;
      try {
        out = view_text(run_on_node(session, std::string(check.command)));
      } catch (const std::exception& e) {
        out = e.what();
      }
      const std::string text = check.header(address) + "\n" + out + check.trailer;
      // From the check's worker to the GUI thread, in node order.
      post([self, text] { self->log->AppendText(u8(text)); });
    }
    post([self, button] {
      --self->actions_;
      if (button) button->Enable();
    });
  });
}

void gfs_moniter::on_check_pools() {
  run_checks(checked_nodes(), {pool_check_header, kPoolListCommand, "\n\n"}, bt_check_pools);
}

void gfs_moniter::on_check_volumes() {
  run_checks(checked_nodes(), {volume_check_header, kVolumeStatusCommand, "\n\n"}, bt_check_volumes);
}

void gfs_moniter::on_row_check_pool() {
  run_checks(selected_node(), {pool_check_header, kPoolListCommand, "\n\n"}, nullptr);
}

void gfs_moniter::on_row_check_volume() {
  run_checks(selected_node(), {volume_check_header, kVolumeStatusCommand, "\n"}, nullptr);
}

void gfs_moniter::on_select_all() {
  is_selected_all = !is_selected_all;
  for (long i = 0; i < node_list->GetItemCount(); ++i) node_list->CheckItem(i, is_selected_all);
}

void gfs_moniter::on_clear() {
  log->SetReadOnly(false);
  log->ClearAll();
  log->SetReadOnly(true);
}

void gfs_moniter::on_speed_test() {
  const std::vector<std::string> nodes = checked_nodes();
  if (nodes.empty()) return;
  if (nodes.size() > 1) {
    kit::mMessageBox(u8("只允许勾选一个节点进行测速"));
    return;
  }
  check_speed_dlg dialog(this);
  if (dialog.ShowModal() != wxID_OK) return;
  const std::optional<SpeedTestSettings> settings = dialog.settings();
  const auto it = node_conns.find(nodes.front());
  if (!settings || it == node_conns.end()) return;
  const std::string address = nodes.front();
  bt_speed->Disable();
  ++actions_;
  auto post = life_.poster();
  app::new_thread([self = this, post, address, session = it->second, s = *settings] {
    std::string text;
    try {
      const SpeedResult r = parse_speed_result(run_on_node(session, speed_test_command(s.folder, s.mib)));
      text = speed_report(address, s.folder, s.mib, r);
    } catch (const std::exception& e) {
      text = speed_header(address, s.folder) + e.what() + "\n";
    }
    // From the speed test's worker to the GUI thread.
    post([self, text] {
      self->log->AppendText(u8(text + "\n"));
      --self->actions_;
      self->bt_speed->Enable();
    });
  });
}

}  // namespace harbix::vdi::ui
