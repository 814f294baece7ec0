#include "vdi/ui/bcache_moniter.h"

#include <algorithm>
#include <array>
#include <iterator>

#include <wx/activityindicator.h>
#include <wx/sizer.h>
#include <wx/srchctrl.h>
#include <wx/textdlg.h>

#include "app/globals.h"
#include "app/logging.h"
#include "app/utils.h"
#include "app/worker_pool.h"
#include "kit/Images.h"
#include "kit/dialogs.h"
#include "kit/mButton.h"
#include "kit/mListCtrl.h"
#include "ssh/ssh_client.h"
#include "vdi/db_types.h"
#include "vdi/storage.h"
#include "vdi/vdi_db.h"

namespace harbix::vdi::ui {

namespace {

wxString u8(const std::string& s) { return wxString::FromUTF8(s); }
std::string text(const wxString& s) { return s.utf8_string(); }

enum Col { kAddress, kHostName, kCache, kBrick, kDevice, kDirty, kAvailable, kHitRatio, kWriteback, kMount };

// One node's write-back thresholds through one login. Worker thread.
void write_thresholds(const NodeSessions& sessions, const std::string& address, const std::vector<std::string>& devices,
                      const std::string& value) {
  auto session = sessions(address);
  session->connect();
  try {
    for (const auto& device : devices) session->server_recv(writeback_command(device, value));
  } catch (...) {
    session->close();
    throw;
  }
  session->close();
}

}  // namespace

NodeSessions vdi_user_sessions() {
  return [](const std::string& address) {
    return std::make_shared<ssh::sshClient>(address, 22, app::globals.vdi_user.get(), app::globals.vdi_user_pwd.get());
  };
}

// What a loading hands back to the GUI thread.
struct bcache_moniter::Loaded {
  std::string error;  // the statement failed
  bool empty = false;
  std::vector<std::array<std::string, 10>> rows;
  std::map<std::string, std::vector<std::string>> bricks;
  std::map<std::string, std::map<std::string, std::size_t>> index;
};

bcache_moniter::bcache_moniter(wxWindow* parent, const wxString& title, std::shared_ptr<vdi::vdi_db> db,
                               NodeSessions sessions)
    : wxFrame(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
              wxDEFAULT_FRAME_STYLE & ~(wxMINIMIZE_BOX | wxMAXIMIZE_BOX)),
      vdi_db(std::move(db)),
      sessions_(std::move(sessions)),
      pool_(std::make_shared<app::WorkerPool>(std::size_t(std::max(1, app::globals.max_thread.load())))) {
  SetBackgroundColour(*wxWHITE);
  wxIcon icon;
  icon.CopyFromBitmap(kit::get_image("bt_moniter"));
  SetIcon(icon);

  list = new kit::mListCtrl(this,
                            {u8("节点IP"), u8("节点名"), u8("缓存盘"), "brick", "bcache_dev", u8("脏数据"),
                             u8("可用空间%"), u8("1小时命中率"), u8("回写阈值"), u8("挂载点")},
                            wxSize(-1, 300), false, false, true);
  list->EnableCheckBoxes(true);
  list->SetPopupMenu({u8("设置回写阈值")}, [this](wxCommandEvent&) { on_set_row_threshold(); });
  const int widths[] = {120, 80, 100};
  for (int c = 0; c < 3; ++c) list->SetColumnWidth(c, widths[c]);
  for (int c = 3; c < 10; ++c) list->SetColumnWidth(c, wxLIST_AUTOSIZE_USEHEADER);

  auto* top = new wxBoxSizer(wxHORIZONTAL);
  list->search_ctrl->SetMinSize(wxSize(200, -1));
  top->Add(list->search_ctrl, 0, wxALIGN_CENTER_VERTICAL);
  bt_select_all = new kit::mButton(this, u8("全选/取消"), "blue", wxSize(-1, 20), wxID_ANY, 9);
  bt_threshold = new kit::mButton(this, u8("设置回写阈值"), "blue", wxSize(-1, 20), wxID_ANY, 9);
  top->Add(bt_select_all, 0, wxLEFT | wxALIGN_CENTER_VERTICAL, 5);
  top->Add(bt_threshold, 0, wxLEFT | wxALIGN_CENTER_VERTICAL, 5);
  top->AddStretchSpacer();
  indicator = new wxActivityIndicator(this, wxID_ANY, wxDefaultPosition, wxSize(25, 25));
  indicator->Hide();
  top->Add(indicator, 0, wxRIGHT | wxALIGN_CENTER_VERTICAL, 10);
  bt_refresh = new kit::mButton(this, u8("刷新"), "blue", wxSize(40, 20), wxID_ANY, 9);
  top->Add(bt_refresh, 0, wxALIGN_CENTER_VERTICAL);

  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(top, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
  column->Add(list, 1, wxEXPAND | wxALL, 10);
  SetSizer(column);
  SetSize(GetBestSize() + wxSize(20, 20));
  Centre();

  bt_select_all->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_select_all(); });
  bt_threshold->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_set_threshold(); });
  bt_refresh->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    if (!indicator->IsShown()) start_indicator();
    load();
  });
  load();
}

bcache_moniter::~bcache_moniter() {
  // Stopping waits for logins under way: not on the GUI thread. Their results are dropped by
  // the window's lifetime guard.
  app::new_thread([pool = std::move(pool_)] { pool->stop(); });
}

void bcache_moniter::start_indicator() {
  indicator->Show();
  indicator->Start();
  Layout();
}

void bcache_moniter::stop_indicator() {
  indicator->Stop();
  indicator->Hide();
  Layout();
}

void bcache_moniter::load() {
  host_brick_map.clear();
  brick_index_map.clear();
  list->data.clear();
  list->DeleteAllItems();
  list->is_selected_all = false;
  loading_ = true;
  const std::uint64_t ticket = loads_.next();
  auto post = life_.poster();
  app::new_thread([self = this, db = vdi_db, pool = pool_, sessions = sessions_, post, ticket] {
    auto loaded = std::make_shared<Loaded>();
    // From the loading's threads to the GUI thread; an outdated loading shows nothing.
    auto finish = [self, post, ticket, loaded] {
      post([self, ticket, loaded] {
        if (self->loads_.current(ticket)) self->show(*loaded);
      });
    };
    Rows rows;
    try {
      rows = db->get_bcache_info();
    } catch (const std::exception& e) {
      loaded->error = e.what();
      app::logger()->error("the bcache bricks could not be read: {}", loaded->error);
      return finish();
    }
    if (rows.empty()) {
      loaded->empty = true;
      return finish();
    }
    std::vector<std::string> nodes;
    for (const Row& r : rows) {
      const std::string address = cell_text(r.at(0)), brick = brick_name(cell_text(r.at(3)));
      loaded->index[address][brick] = loaded->rows.size();
      loaded->bricks[address].push_back(brick);
      if (std::find(nodes.begin(), nodes.end(), address) == nodes.end()) nodes.push_back(address);
      std::array<std::string, 10> row{};
      row[kAddress] = address;
      row[kHostName] = cell_text(r.at(1));
      row[kCache] = cell_text(r.at(2));
      row[kBrick] = cell_text(r.at(3));
      loaded->rows.push_back(std::move(row));
    }
    std::vector<app::WorkerPool::Job> jobs;
    for (const std::string& address : nodes) {
      // Each job writes only the rows of its own node.
      jobs.push_back([loaded, sessions, address](std::stop_token) {
        const std::vector<std::string>& bricks = loaded->bricks.at(address);
        try {
          auto session = sessions(address);
          session->connect();
          std::string output;
          try {
            output = session->recv(bcache_probe_command());
          } catch (...) {
            session->close();
            throw;
          }
          session->close();
          const std::vector<BcacheBrick> found = parse_bcache_probe(output, bricks);
          for (std::size_t i = 0; i < bricks.size(); ++i) {
            auto& row = loaded->rows[loaded->index.at(address).at(bricks[i])];
            const BcacheBrick& b = found[i];
            row[kDevice] = b.device;
            row[kDirty] = b.dirty;
            row[kAvailable] = b.available;
            row[kHitRatio] = b.hit_ratio;
            row[kWriteback] = b.writeback;
            row[kMount] = b.mount;
          }
        } catch (const std::exception& e) {
          // A node that fails keeps its rows empty.
          app::logger()->info("bcache values of {} not read: {}", address, e.what());
        }
      });
    }
    pool->post_batch(std::move(jobs), [finish](bool) { finish(); });
  });
}

void bcache_moniter::show(const Loaded& loaded) {
  loading_ = false;
  stop_indicator();
  if (!loaded.error.empty()) {
    kit::mMessageBox(u8(loaded.error));
    return;
  }
  if (loaded.empty) {
    kit::mMessageBox(u8("未获取到数据"));
    Close();
    return;
  }
  host_brick_map = loaded.bricks;
  brick_index_map = loaded.index;
  for (const auto& r : loaded.rows) {
    kit::Row row;
    for (const auto& value : r) row.emplace_back(u8(value));
    list->data.push_back(std::move(row));
  }
  list->init_from_data();
  for (int c = 3; c < 10; ++c) list->SetColumnWidth(c, wxLIST_AUTOSIZE_USEHEADER);
}

void bcache_moniter::on_select_all() {
  const bool check = !list->is_selected_all;
  for (long i = 0; i < list->GetItemCount(); ++i) list->CheckItem(i, check);
  list->is_selected_all = check;
}

void bcache_moniter::on_set_threshold() {
  wxTextEntryDialog dialog(this, u8("回写阈值"), u8("设置"), "");
  if (dialog.ShowModal() != wxID_OK) return;
  const std::string value = text(dialog.GetValue());
  if (!is_threshold(value)) {
    kit::mMessageBox(u8("非法输入"));
    return;
  }
  // Checked rows by node, in row order; a row without a bcache device has nothing to set.
  std::vector<std::pair<std::string, std::vector<std::string>>> nodes;
  for (long i = 0; i < list->GetItemCount(); ++i) {
    if (!list->IsItemChecked(i)) continue;
    const std::string address = text(list->GetItemText(i, kAddress)), device = text(list->GetItemText(i, kDevice));
    if (!is_bcache_device(device)) continue;
    auto it = std::find_if(nodes.begin(), nodes.end(), [&](const auto& n) { return n.first == address; });
    if (it == nodes.end()) {
      nodes.emplace_back(address, std::vector<std::string>{});
      it = std::prev(nodes.end());
    }
    it->second.push_back(device);
  }
  setting_ = true;
  start_indicator();
  auto post = life_.poster();
  app::new_thread([self = this, post, sessions = sessions_, nodes, value] {
    for (const auto& [address, devices] : nodes) {
      try {
        write_thresholds(sessions, address, devices, value);
      } catch (const std::exception& e) {
        app::logger()->error("the write-back threshold of {} was not set: {}", address, e.what());
      }
    }
    // From the threshold worker to the GUI thread: read the new values.
    post([self] {
      self->setting_ = false;
      self->load();
    });
  });
}

void bcache_moniter::on_set_row_threshold() {
  if (!list->item) return;
  const long row = *list->item;
  const std::string address = text(list->GetItemText(row, kAddress)), device = text(list->GetItemText(row, kDevice));
  wxTextEntryDialog dialog(this, u8("【" + address + "-" + device + "】回写阈值"), u8("设置"),
                           list->GetItemText(row, kWriteback));
  if (dialog.ShowModal() != wxID_OK) return;
  const std::string value = text(dialog.GetValue());
  if (!is_threshold(value) || !is_bcache_device(device)) {
    kit::mMessageBox(u8("非法输入"));
    return;
  }
  // The login and the write on a worker; the row takes the value once the node took it.
  if (setting_) return;
  setting_ = true;
  start_indicator();
  auto post = life_.poster();
  app::new_thread([self = this, post, sessions = sessions_, address, device, value] {
    std::string error;
    try {
      write_thresholds(sessions, address, {device}, value);
    } catch (const std::exception& e) {
      error = e.what();
    }
    // From the threshold worker to the GUI thread; dropped once the window is gone.
    post([self, address, device, value, error] {
      self->setting_ = false;
      self->stop_indicator();
      if (!error.empty()) {
        kit::mMessageBox(u8(error));
        return;
      }
      // The row may have moved (a sort) meanwhile: found again by node and device.
      for (long i = 0; i < self->list->GetItemCount(); ++i)
        if (text(self->list->GetItemText(i, kAddress)) == address && text(self->list->GetItemText(i, kDevice)) == device)
          self->list->SetItem(i, kWriteback, u8(value));
      if (auto it = self->brick_index_map.find(address); it != self->brick_index_map.end())
        for (const auto& [brick, index] : it->second)
          if (index < self->list->data.size() && text(kit::cell_text(self->list->data[index][kDevice])) == device)
            self->list->data[index][kWriteback] = u8(value);
    });
  });
}

}  // namespace harbix::vdi::ui
