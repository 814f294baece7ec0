#include "monitor/ui/ClusterMonitorDlg.h"

#include <map>

#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/logging.h"
#include "app/utils.h"
#include "kit/Images.h"
#include "kit/mGauge.h"
#include "kit/mHyperTreeList.h"
#include "ssh/error.h"
#include "ssh/ssh_client.h"
#include "vdi/vdi_db.h"

namespace harbix::monitor::ui {

namespace {

wxString u8(const char* text) { return wxString::FromUTF8(text); }

NodeLogin login_of(const ClusterMonitorDlg::Session& session) {
  NodeLogin login{session->host.get(), 0, session->username.get(), session->password.get()};
  try {
    login.port = session->port.value();
  } catch (const ssh::Error&) {
    // left at 0: the node's task reports it as a connection failure
  }
  return login;
}

}  // namespace

ClusterMonitorDlg::ClusterMonitorDlg(wxWindow* parent, std::shared_ptr<vdi::vdi_db> db, std::vector<Session> conns,
                                     ClusterLoopOptions options)
    : wxFrame(parent, wxID_ANY, u8("集群监控"), wxDefaultPosition, wxSize(800, 400)),
      vdi_db(std::move(db)),
      conn_list(std::move(conns)) {
  try {
    SetBackgroundColour(*wxWHITE);
    wxIcon icon;
    icon.CopyFromBitmap(kit::get_image("cluster"));
    SetIcon(icon);
    message_box = [](const wxString& text, const wxString& title, long style) { wxMessageBox(text, title, style); };

    auto* column = new wxBoxSizer(wxVERTICAL);
    auto* bar = new wxBoxSizer(wxHORIZONTAL);
    bar->Add(new wxStaticText(this, wxID_ANY, u8("刷新频率 (秒):")), 0, wxALIGN_CENTER_VERTICAL);
    interval_input = new wxTextCtrl(this, wxID_ANY, "2", wxDefaultPosition, wxSize(40, 23));
    bar->Add(interval_input, 0, wxALIGN_CENTER_VERTICAL);
    apply_button = new wxButton(this, wxID_ANY, u8("应用设置"));
    apply_button->SetBackgroundColour(*wxWHITE);
    apply_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_apply(); });
    bar->Add(apply_button, 0, wxLEFT | wxALIGN_CENTER_VERTICAL, 5);
    column->Add(bar, 0, wxALL, 5);

    tree = new kit::mHyperTreeList(this, {"IP", u8("主机名"), "CPU(%)", u8("内存(%)"), "SSD(%)", "SATA(%)"});
    tree->AddRoot(u8("监控列表"));
    for (const Session& s : conn_list) {
      auto gauge = [this] {
        auto* g = new kit::mGauge(tree, wxSize(100, 20));
        g->SetValue(0, "0.0%");
        return g;
      };
      cpu_gauges.push_back(gauge());
      mem_gauges.push_back(gauge());
      ssd_gauges.push_back(gauge());
      sata_gauges.push_back(gauge());
      rows.push_back(tree->addItem({wxString::FromUTF8(s->host.get()), wxString(), cpu_gauges.back(), mem_gauges.back(),
                                    ssd_gauges.back(), sata_gauges.back()}));
    }
    has_status_.assign(conn_list.size(), false);
    tree->setColumnWidth({110, 110, 110, 110, 110, 110});
    column->Add(tree, 1, wxEXPAND | wxALL, 5);
    SetSizer(column);
    Bind(wxEVT_CLOSE_WINDOW, &ClusterMonitorDlg::OnCloseWindow, this);

    load_names();
    // From the loop thread: reports collect in the batcher, which wakes the GUI thread once
    // per turn of its loop however many nodes report.
    reports_ = std::make_unique<app::Batcher<NodeReport>>(
        life_.poster(), [this](std::vector<NodeReport>&& reports, std::size_t) { show(reports); });
    std::vector<NodeLogin> logins;
    for (const Session& s : conn_list) logins.push_back(login_of(s));
    options.interval_seconds = refresh_interval;
    try {
      loop_ = std::make_unique<ClusterLoop>(
          std::move(logins), [batch = reports_.get()](const NodeReport& r) { batch->push(r); }, options);
    } catch (const std::exception& e) {
      app::logger()->error("事件循环初始化失败: {}", e.what());
      throw;
    }
  } catch (const std::exception& e) {
    app::logger()->error("ClusterMonitorDlg 初始化失败: {}", e.what());
    throw;
  }
}

ClusterMonitorDlg::~ClusterMonitorDlg() {
  // The loop reports nothing once stopped, so the batcher it feeds may go after it.
  loop_.reset();
  reports_.reset();
}

void ClusterMonitorDlg::load_names() {
  if (!vdi_db) return;
  auto post = life_.poster();
  app::new_thread([db = vdi_db, post, self = this] {
    std::map<std::string, std::string> names;
    try {
      for (const auto& row : db->get_node_names())
        if (row.size() >= 2) names[vdi::cell_text(row[0])] = vdi::cell_text(row[1]);
    } catch (const std::exception& e) {
      app::logger()->error("ClusterMonitorDlg 初始化失败: {}", e.what());
      return;
    }
    // From the names worker to the GUI thread; dropped when the window is gone.
    post([self, names] {
      for (std::size_t i = 0; i < self->rows.size(); ++i) {
        const auto it = names.find(self->conn_list[i]->host.get());
        if (it != names.end() && !self->has_status_[i])
          self->tree->SetItemText(self->rows[i], 1, wxString::FromUTF8(it->second));
      }
    });
  });
}

void ClusterMonitorDlg::show(const std::vector<NodeReport>& reports) {
  auto set = [](kit::mGauge* gauge, const std::optional<double>& value) {
    if (value) gauge->SetValue(*value, wxString::FromUTF8(percent_text(*value)));
  };
  for (const NodeReport& r : reports) {
    if (r.index >= rows.size()) continue;
    if (r.status) {
      show_status(r.index, *r.status);
      continue;
    }
    set(cpu_gauges[r.index], r.cpu);
    set(mem_gauges[r.index], r.mem);
    set(ssd_gauges[r.index], r.ssd);
    set(sata_gauges[r.index], r.sata);
  }
}

void ClusterMonitorDlg::show_status(std::size_t index, NodeStatus status) {
  has_status_[index] = true;
  tree->SetItemText(rows[index], 1, u8(status == NodeStatus::error ? "错误" : "未连接"));
  for (auto* gauges : {&cpu_gauges, &mem_gauges, &ssd_gauges, &sata_gauges}) (*gauges)[index]->SetValue(0, "0.0%");
}

void ClusterMonitorDlg::on_apply() {
  const auto seconds = parse_interval(interval_input->GetValue().utf8_string());
  if (!seconds) {
    message_box(u8("请输入有效的数字"), u8("错误"), wxOK | wxICON_ERROR);
    return;
  }
  refresh_interval = *seconds;
  loop_->set_interval(*seconds);
  message_box(u8("设置已应用"), u8("信息"), wxOK | wxICON_INFORMATION);
}

void ClusterMonitorDlg::OnCloseWindow(wxCloseEvent&) {
  try {
    if (loop_ && !loop_->stop(std::chrono::milliseconds(1000)))
      app::logger()->error("关闭集群监控对话框时发生错误: the loop did not end within 1 s");
  } catch (const std::exception& e) {
    app::logger()->error("关闭集群监控对话框时发生错误: {}", e.what());
  }
  Destroy();
}

}  // namespace harbix::monitor::ui
