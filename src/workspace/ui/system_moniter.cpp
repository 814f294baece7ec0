#include "workspace/ui/system_moniter.h"

#include <wx/icon.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>

#include "app/logging.h"
#include "app/utils.h"
#include "kit/Images.h"
#include "kit/dialogs.h"
#include "kit/look.h"
#include "kit/mGauge.h"
#include "kit/mPlateButton.h"
#include "kit/popups.h"
#include "kit/questions.h"
#include "ssh/ssh_client.h"

namespace harbix::workspace::ui {
namespace {

wxString u8(const std::string& text) { return wxString::FromUTF8(text); }

#ifdef __WXGTK__
const wxSize kControlSize = wxDefaultSize;  // GTK's spin buttons and choices need more than 20 pixels
#else
const wxSize kControlSize(-1, 20);
#endif

// A label of the window's left column: 70 pixels, right-aligned.
wxStaticText* label(wxWindow* parent, const char* text, int width = 70) {
  return new wxStaticText(parent, wxID_ANY, wxString::FromUTF8(text), wxDefaultPosition, wxSize(width, -1),
                          wxALIGN_RIGHT | wxST_NO_AUTORESIZE);
}

// A value text of fixed width that starts as "/".
wxStaticText* value(wxWindow* parent, int width) {
  return new wxStaticText(parent, wxID_ANY, "/", wxDefaultPosition, wxSize(width, -1), wxST_NO_AUTORESIZE);
}

kit::mPlateButton* title_button(wxWindow* parent, const char* text) {
  auto* button = new kit::mPlateButton(parent, "", wxString::FromUTF8(text), wxSize(-1, 20), kit::PB_STYLE_DROPARROW);
  button->SetFont(kit::program_font(10, true));
  button->SetInitialSize(wxSize(-1, 20));
  return button;
}

void show_gauge(kit::mGauge* gauge, const GaugeReading& r) {
  gauge->SetValue(r.value, u8(r.text));
  gauge->SetToolTip(u8(r.tooltip));
}

}  // namespace

system_moniter* system_moniter::create(wxWindow* parent, const wxString& title, std::shared_ptr<ssh::sshClient> conn) {
  return new system_moniter(parent, title, std::move(conn));
}

system_moniter::system_moniter(wxWindow* parent, const wxString& title, std::shared_ptr<ssh::sshClient> conn)
    : wxFrame(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
              wxDEFAULT_FRAME_STYLE & ~(wxMINIMIZE_BOX | wxMAXIMIZE_BOX)),
      conn_(std::move(conn)) {
  SetBackgroundColour(*wxWHITE);
  wxIcon icon;
  icon.CopyFromBitmap(kit::get_image("bt_moniter"));
  SetIcon(icon);

  top_ = new wxBoxSizer(wxVERTICAL);
  auto* loading_row = new wxBoxSizer(wxHORIZONTAL);
  busy = new wxActivityIndicator(this);
  loading_row->Add(busy, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
  st_loading = new wxStaticText(this, wxID_ANY, wxString::FromUTF8("加载中…"));
  loading_row->Add(st_loading, 0, wxALIGN_CENTER_VERTICAL);
  top_->Add(loading_row, 0, wxALL, 5);
  build_title_rows();
  build_net_rows();
  bt_disk = title_button(this, "磁盘");
  top_->Add(bt_disk, 0, wxALL, 5);
  disks_ = new wxBoxSizer(wxVERTICAL);
  top_->Add(disks_);
  SetSizer(top_);
  SetSize(GetBestSize() + wxSize(20, 20));
  Centre();

  bt_system->Bind(kit::EVT_PLATEBTN_DROPARROW_PRESSED, [this](wxCommandEvent&) { show_popup(pop_system, bt_system); });
  bt_net->Bind(kit::EVT_PLATEBTN_DROPARROW_PRESSED, [this](wxCommandEvent&) { show_popup(pop_net, bt_net); });
  bt_disk->Bind(kit::EVT_PLATEBTN_DROPARROW_PRESSED, [this](wxCommandEvent&) { show_popup(pop_disk, bt_disk); });
  Bind(wxEVT_CLOSE_WINDOW, &system_moniter::on_close, this);
  busy->Start();
  load();
}

void system_moniter::load() {
  app::new_thread([conn = conn_, stop = load_stop_.get_token(), post = life_.poster(), this] {
    try {
      CommandRun run = session_run(conn);
      BasicInfo info = read_basic_info(run, conn.get(), stop);
      Sample first = read_sample(run, stop);
      // From the loading worker to the GUI thread; dropped once the window is gone.
      post([this, info = std::move(info), first]() mutable { loaded(std::move(info), first); });
    } catch (const std::exception& e) {
      if (stop.stop_requested()) return;  // closed meanwhile: nobody waits for the answer
      const std::string error = e.what();
      app::logger()->error("{}: the system monitor cannot read the server: {}", conn->host.get(), error);
      post([this, error] {
        // The window goes and the error is told, one question at a time.
        running_ = false;
        Destroy();
        app::Question q;
        q.title = "信息";
        q.text = error;
        q.can_cancel = false;
        kit::questions().ask(std::move(q));
      });
    }
  });
}

void system_moniter::loaded(BasicInfo info, const Sample& first) {
  if (!running_) return;
  info_ = std::move(info);
  SampleTracker tracker(first);
  Freeze();
  busy->Stop();
  busy->Hide();
  st_loading->Hide();
  for (const auto& name : tracker.interfaces()) ch_net->Append(u8(name));
  if (!tracker.interfaces().empty()) ch_net->SetSelection(0);
  build_disk_rows(tracker.disks());
  build_popups();
  show_readings(SampleTracker::levels(first));
  Layout();
  SetSize(GetBestSize() + wxSize(20, 20));
  Thaw();

  sampler_ = std::make_unique<SystemSampler>(session_run(conn_), first, life_.poster(),
                                             [this](const Readings& r) { show_readings(r); });
  sampler_->set_interval(sp_interval->GetValue());
  sp_interval->Bind(wxEVT_SPINCTRL, [this](wxSpinEvent&) { sampler_->set_interval(sp_interval->GetValue()); });
  ch_net->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { request_details(); });
  sampler_->start();
  request_details();
}

system_moniter::~system_moniter() {
  // However the window goes (closed, or destroyed with its parent): the load and the sampling
  // thread are told to stop, and end on their own.
  load_stop_.request_stop();
  if (sampler_) sampler_->stop();
}

void system_moniter::on_close(wxCloseEvent&) {
  running_ = false;
  load_stop_.request_stop();
  if (sampler_) sampler_->stop();
  Destroy();
}

void system_moniter::build_title_rows() {
  auto* title = new wxBoxSizer(wxHORIZONTAL);
  bt_system = title_button(this, "系统");
  title->Add(bt_system, 0, wxALIGN_CENTER_VERTICAL);
  title->AddStretchSpacer();
  title->Add(new wxStaticText(this, wxID_ANY, wxString::FromUTF8("刷新频率")), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
  sp_interval = new wxSpinCtrl(this, wxID_ANY, "2", wxDefaultPosition, kControlSize, wxSP_ARROW_KEYS, 0, 100, 2);
  title->Add(sp_interval, 0, wxALIGN_CENTER_VERTICAL);
  top_->Add(title, 0, wxEXPAND | wxALL, 5);

  auto* run = new wxBoxSizer(wxHORIZONTAL);
  run->Add(label(this, "运行"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
  st_uptime = value(this, 80);
  run->Add(st_uptime, 0, wxALIGN_CENTER_VERTICAL);
  run->Add(label(this, "负载"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
  st_load = new wxStaticText(this, wxID_ANY, "/");
  run->Add(st_load, 0, wxALIGN_CENTER_VERTICAL);
  top_->Add(run, 0, wxALL, 3);

  auto* bars = new wxBoxSizer(wxHORIZONTAL);
  for (auto [text, gauge] : {std::pair{"CPU", &g_cpu}, std::pair{"内存", &g_mem}, std::pair{"交换", &g_swap}}) {
    bars->Add(label(this, text), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
    *gauge = new kit::mGauge(this);
    bars->Add(*gauge, 0, wxALIGN_CENTER_VERTICAL);
  }
  top_->Add(bars, 0, wxALL, 3);
}

void system_moniter::build_net_rows() {
  bt_net = title_button(this, "网络");
  top_->Add(bt_net, 0, wxALL, 5);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(label(this, "网卡"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
  ch_net = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxSize(118, kControlSize.y), 0, nullptr, wxBORDER_NONE);
  row->Add(ch_net, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
  row->Add(new wxStaticBitmap(this, wxID_ANY, kit::get_image("upload")), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 3);
  st_upload = value(this, 50);
  row->Add(st_upload, 0, wxALIGN_CENTER_VERTICAL);
  row->Add(new wxStaticBitmap(this, wxID_ANY, kit::get_image("download")), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 3);
  st_download = value(this, 50);
  row->Add(st_download, 0, wxALIGN_CENTER_VERTICAL);
  for (auto [text, field, width] : {std::tuple{"速率：", &st_speed, 70}, std::tuple{"接口：", &st_port, 40},
                                    std::tuple{"连接状态：", &st_link, 20}}) {
    row->Add(new wxStaticText(this, wxID_ANY, wxString::FromUTF8(text)), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 8);
    *field = value(this, width);
    row->Add(*field, 0, wxALIGN_CENTER_VERTICAL);
  }
  top_->Add(row, 0, wxALL, 3);
}

void system_moniter::build_disk_rows(const std::vector<std::string>& disks) {
  for (const auto& name : disks) {
    DiskRow d;
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    d.name = label(this, "");
    d.name->SetLabel(u8(name));
    row->Add(d.name, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
    d.busy = new kit::mGauge(this);
    row->Add(d.busy, 0, wxALIGN_CENTER_VERTICAL);
    for (auto [text, field] : {std::pair{"读：", &d.read}, std::pair{"写：", &d.write}, std::pair{"iops：", &d.iops}}) {
      row->Add(new wxStaticText(this, wxID_ANY, wxString::FromUTF8(text)), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 8);
      *field = value(this, 50);
      row->Add(*field, 0, wxALIGN_CENTER_VERTICAL);
    }
    auto mount = info_.mounts.find(name);
    wxString mount_text = wxString::FromUTF8("挂载点：");
    if (mount != info_.mounts.end()) mount_text += u8(mount->second);
    d.mount = new wxStaticText(this, wxID_ANY, mount_text);
    row->Add(d.mount, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 8);
    disks_->Add(row, 0, wxALL, 3);
    disk_rows.emplace(name, d);
  }
}

void system_moniter::build_popups() {
  pop_system = new kit::mPopupWindow(this);
  auto* grid = new wxFlexGridSizer(2, 5, 5);
  const std::pair<const char*, std::string> rows[] = {
      {"内核: ", info_.kernel}, {"CPU型号: ", info_.cpu.model}, {"CPU参数: ", info_.cpu.params_text()}};
  for (const auto& [text, shown] : rows) {
    auto* name = new wxStaticText(pop_system, wxID_ANY, wxString::FromUTF8(text), wxDefaultPosition, wxSize(60, -1),
                                  wxALIGN_RIGHT | wxST_NO_AUTORESIZE);
    name->SetFont(kit::program_font(9, true));
    grid->Add(name, 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(new wxStaticText(pop_system, wxID_ANY, u8(shown)), 0, wxALIGN_CENTER_VERTICAL);
  }
  auto* system_sizer = new wxBoxSizer(wxVERTICAL);
  system_sizer->Add(grid, 0, wxALL, 8);
  pop_system->SetSizerAndFit(system_sizer);

  auto text_popup = [this](const std::string& text) {
    auto* popup = new kit::mPopupWindow(this);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(popup, wxID_ANY, u8(text)), 0, wxALL, 8);
    popup->SetSizerAndFit(sizer);
    return popup;
  };
  pop_net = text_popup(info_.ethernet);
  pop_disk = text_popup(info_.scsi);
}

void system_moniter::show_popup(kit::mPopupWindow* popup, kit::mPlateButton* button) {
  if (!popup) return;  // still loading
  popup->Move(button->GetScreenPosition() + wxPoint(30, 30));
  popup->Popup();
}

void system_moniter::show_readings(const Readings& r) {
  if (r.cpu) show_gauge(g_cpu, *r.cpu);
  if (r.memory) show_gauge(g_mem, *r.memory);
  if (r.swap) show_gauge(g_swap, *r.swap);
  if (r.uptime) {
    st_uptime->SetLabel(u8(r.uptime->run));
    st_load->SetLabel(u8(r.uptime->load));
  }
  for (const auto& [name, reading] : r.disks) {
    auto row = disk_rows.find(name);
    if (row == disk_rows.end()) continue;
    show_gauge(row->second.busy, reading.busy);
    row->second.read->SetLabel(u8(reading.read));
    row->second.write->SetLabel(u8(reading.write));
    row->second.iops->SetLabel(u8(reading.iops));
  }
  auto chosen = r.interfaces.find(ch_net->GetStringSelection().utf8_string());
  if (chosen != r.interfaces.end()) {
    st_upload->SetLabel(u8(chosen->second.upload));
    st_download->SetLabel(u8(chosen->second.download));
  }
}

void system_moniter::show_details(const LinkDetails& details) {
  if (details.speed) st_speed->SetLabel(u8(*details.speed));
  if (details.port) st_port->SetLabel(u8(*details.port));
  if (details.link) st_link->SetLabel(u8(*details.link));
}

void system_moniter::request_details() {
  const std::string name = ch_net->GetStringSelection().utf8_string();
  if (name.empty()) return;
  const std::uint64_t ticket = details_ticket_.next();
  app::new_thread([conn = conn_, name, ticket, post = life_.poster(), this] {
    try {
      LinkDetails details = read_link_details(*conn, name);
      // From the details thread to the GUI thread; dropped once the window is gone, and
      // when another interface was chosen meanwhile.
      post([this, ticket, details] {
        if (details_ticket_.current(ticket)) show_details(details);
      });
    } catch (const std::exception& e) {
      app::logger()->error("{}: ethtool {}: {}", conn->host.get(), name, e.what());
    }
  });
}

}  // namespace harbix::workspace::ui
