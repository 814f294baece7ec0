#include "tools/ui/scan_panel.h"

#include <fstream>
#include <sstream>

#include <wx/clipbrd.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "app/text.h"
#include "kit/dialogs.h"
#include "platform/net_probe.h"
#include "tools/scan_checks.h"
#include "tools/scan_csv.h"
#include "tools/wake_on_lan.h"

namespace harbix::tools::ui {
namespace {

wxString u8(const std::string& s) { return wxString::FromUTF8(s); }
std::string s8(const wxString& s) { return std::string(s.utf8_str()); }

kit::mButton* button(wxWindow* parent, const char* label, kit::ColorArg colour, const char* tip = nullptr) {
  auto* b = new kit::mButton(parent, u8(label), std::move(colour), wxSize(-1, 23));
  if (tip) b->SetToolTip(u8(tip));
  return b;
}

}  // namespace

scan_panel::scan_panel(wxWindow* parent) : wxPanel(parent) {
  SetBackgroundColour(*wxWHITE);
  message_box = [](Box box, const wxString& text, const wxString& title) -> int {
    switch (box) {
      case Box::error:
        return wxMessageBox(text, title, wxOK | wxICON_ERROR);
      case Box::question:
        return wxMessageBox(text, title, wxYES_NO);
      case Box::info:
        return wxMessageBox(text, title.empty() ? wxString(wxMessageBoxCaptionStr) : title);
      case Box::kit_info:
        kit::mMessageBox(text, title.empty() ? u8("信息") : title);
        return wxOK;
      case Box::kit_error:
        kit::mErrorDlg(text, title.empty() ? u8("错误") : title);
        return wxOK;
    }
    return wxOK;
  };
  choose_file = [this](FileAsk ask) {
    const bool open = ask == FileAsk::import_hosts;
    wxFileDialog dlg(this, open ? u8("选择要导入的文件") : u8("导出扫描结果"), "", "",
                     open ? u8("CSV文件 (*.csv)|*.csv") : wxString("CSV files (*.csv)|*.csv"),
                     open ? wxFD_OPEN | wxFD_FILE_MUST_EXIST : wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dlg.ShowModal() != wxID_OK) return std::filesystem::path();
    return std::filesystem::path(s8(dlg.GetPath()));
  };
  notebook = new wxNotebook(this, wxID_ANY);
  ip_page = new wxPanel(notebook);
  port_page = new wxPanel(notebook);
  ip_page->SetBackgroundColour(*wxWHITE);
  port_page->SetBackgroundColour(*wxWHITE);
  notebook->AddPage(ip_page, u8("IP扫描"));
  notebook->AddPage(port_page, u8("端口扫描"));
  build_ip_page();
  build_port_page();
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(notebook, 1, wxEXPAND);
  SetSizer(top);

  // Engine threads push; the drains run on the GUI thread, one posted call per burst.
  host_events_ = std::make_unique<app::Batcher<HostEvent>>(
      life_.poster(), [this](std::vector<HostEvent>&& events, std::size_t) { on_host_events(std::move(events)); });
  port_events_ = std::make_unique<app::Batcher<PortEvent>>(
      life_.poster(), [this](std::vector<PortEvent>&& events, std::size_t) { on_port_events(std::move(events)); });
  address_scan_ = std::make_unique<AddressScan>(
      HostProbes::system(), [events = host_events_.get()](HostEvent e) { events->push(std::move(e)); });
  port_scanner_ =
      std::make_unique<PortScan>([events = port_events_.get()](PortEvent e) { events->push(std::move(e)); });
}

scan_panel::~scan_panel() {
  // The engines first: their threads push into the batchers until they are gone.
  address_scan_.reset();
  port_scanner_.reset();
  host_events_->close();
  port_events_->close();
}

void scan_panel::build_ip_page() {
  std::vector<wxString> entries;
  for (const auto& e : adapter_entries(platform::adapters())) entries.push_back(u8(e));
  lan_choice = new kit::mChoice(ip_page, u8("选择局域网"), entries, wxDefaultSize, 10);
  bt_scan = button(ip_page, "开始扫描", "deepgreen", "开始扫描选定IP范围");
  bt_stop = button(ip_page, "停止", "red", "停止当前扫描");
  bt_export = button(ip_page, "导出结果", wxColour(1, 155, 219), "将扫描结果导出为CSV文件");
  bt_import = button(ip_page, "导入记录", wxColour(1, 155, 219));
  bt_stop->Hide();
  auto* row1 = new wxBoxSizer(wxHORIZONTAL);
  row1->Add(lan_choice, 1, wxALIGN_CENTER_VERTICAL);
  for (auto* b : {bt_scan, bt_stop, bt_export, bt_import}) row1->Add(b, 0, wxLEFT | wxALIGN_CENTER_VERTICAL, 5);

  end_ip = new IPAddressCtrl(ip_page, u8("结束IP"));
  start_ip = new IPAddressCtrl(ip_page, u8("起始IP"), wxDefaultSize, end_ip);
  target_list = new wxTextCtrl(ip_page, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(-1, 23));
  target_list->SetHint(u8("10.0.0.0/24, 10.0.1.5-9"));
  target_list->SetToolTip(u8("CIDR网段或地址列表（逗号分隔），填写后代替起止IP"));
  only_alive = new wxCheckBox(ip_page, wxID_ANY, u8("只显示活动主机"));
  auto* row2 = new wxBoxSizer(wxHORIZONTAL);
  row2->Add(start_ip, 0);
  row2->AddSpacer(10);
  row2->Add(end_ip, 0);
  row2->AddSpacer(10);
  row2->Add(new wxStaticText(ip_page, wxID_ANY, u8("或:")), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
  row2->Add(target_list, 1, wxALIGN_CENTER_VERTICAL);
  row2->Add(only_alive, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 10);

  ip_list = new kit::mListCtrl(ip_page, {"IP", "Ping", "MAC", "Hostname"}, wxDefaultSize, true);
  ip_list->SetColumnWidth(0, 120);
  ip_list->SetColumnWidth(2, 120);
  ip_list->SetBackgroundColour(wxColour(250, 250, 250));
  ip_list->SetFont(wxFont(9, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL));

  auto* page = new wxBoxSizer(wxVERTICAL);
  page->Add(row1, 0, wxEXPAND | wxALL, 5);
  page->Add(row2, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);
  page->Add(ip_list, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);
  ip_page->SetSizer(page);

  bt_scan->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ip_scan(); });
  only_alive->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { apply_alive_filter(); });
  bt_stop->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { stop_scan(); });
  bt_export->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    if (auto file = choose_file(FileAsk::export_hosts); !file.empty()) export_hosts(file);
  });
  bt_import->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    if (auto file = choose_file(FileAsk::import_hosts); !file.empty()) import_hosts(file);
  });
  lan_choice->choice->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { on_adapter(); });
  on_adapter();

  ip_list->Bind(wxEVT_LIST_ITEM_RIGHT_CLICK, [this](wxListEvent&) {
    wxMenu menu;
    const bool any = !selected_rows().empty();
    auto item = [&](const char* text, std::function<void()> action) {
      auto* it = menu.Append(wxID_ANY, u8(text));
      it->Enable(any);
      menu.Bind(
          wxEVT_MENU, [action](wxCommandEvent&) { action(); }, it->GetId());
    };
    item("复制IP", [this] { copy_column(0); });
    item("复制MAC", [this] { copy_column(2); });
    item("复制主机名", [this] { copy_column(3); });
    menu.AppendSeparator();
    item("Ping主机", [this] { on_ping_host(); });
    item("扫描端口", [this] { on_scan_ports_of_selection(); });
    menu.AppendSeparator();
    item("唤醒选择的主机", [this] { on_wake_host(); });
    menu.AppendSeparator();
    item("删除记录", [this] { delete_rows(); });
    ip_list->PopupMenu(&menu);
  });
  ip_list->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& e) {
    if (e.ControlDown() && (e.GetKeyCode() == 'A' || e.GetKeyCode() == 'a')) {
      for (long i = 0; i < ip_list->GetItemCount(); ++i)
        ip_list->SetItemState(i, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
      return;
    }
    e.Skip();
  });
}

void scan_panel::build_port_page() {
  wxString modes[] = {u8("扫描目标主机端口"), u8("扫描网络中指定端口")};
  scan_mode = new wxRadioBox(port_page, wxID_ANY, u8("扫描模式"), wxDefaultPosition, wxDefaultSize, 2, modes, 1,
                             wxRA_SPECIFY_ROWS);
  bt_port_scan = button(port_page, "开始扫描", "deepgreen");
  bt_port_stop = button(port_page, "停止", "red");
  bt_port_export = button(port_page, "导出结果", wxColour(1, 155, 219));
  bt_port_stop->Hide();
  auto* row1 = new wxBoxSizer(wxHORIZONTAL);
  row1->Add(scan_mode, 0, wxALIGN_CENTER_VERTICAL);
  for (auto* b : {bt_port_scan, bt_port_stop, bt_port_export}) row1->Add(b, 0, wxLEFT | wxALIGN_CENTER_VERTICAL, 5);

  mode1_group = new wxBoxSizer(wxHORIZONTAL);
  auto* host_box = new wxStaticBoxSizer(wxHORIZONTAL, port_page, u8("目标主机"));
  host_box->Add(new wxStaticText(host_box->GetStaticBox(), wxID_ANY, u8("IP地址:")), 0,
                wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
  target_ip = new wxTextCtrl(host_box->GetStaticBox(), wxID_ANY, "", wxDefaultPosition, wxSize(120, 23));
  host_box->Add(target_ip, 0, wxALIGN_CENTER_VERTICAL);
  auto* range_box = new wxStaticBoxSizer(wxHORIZONTAL, port_page, u8("端口范围"));
  start_port = new PortInputCtrl(range_box->GetStaticBox(), u8("起始端口"));
  end_port = new PortInputCtrl(range_box->GetStaticBox(), u8("结束端口"));
  range_box->Add(start_port, 0);
  range_box->AddSpacer(10);
  range_box->Add(end_port, 0);
  mode1_group->Add(host_box, 0, wxRIGHT, 5);
  mode1_group->Add(range_box, 0);

  mode2_group = new wxBoxSizer(wxHORIZONTAL);
  auto* net_box = new wxStaticBoxSizer(wxHORIZONTAL, port_page, u8("网络范围"));
  net_end_ip = new IPAddressCtrl(net_box->GetStaticBox(), u8("结束IP"));
  net_start_ip = new IPAddressCtrl(net_box->GetStaticBox(), u8("起始IP"), wxDefaultSize, net_end_ip);
  net_box->Add(net_start_ip, 0);
  net_box->AddSpacer(10);
  net_box->Add(net_end_ip, 0);
  auto* port_box = new wxStaticBoxSizer(wxHORIZONTAL, port_page, u8("目标端口"));
  net_port = new PortInputCtrl(port_box->GetStaticBox(), u8("端口"));
  port_box->Add(net_port, 0);
  mode2_group->Add(net_box, 0, wxRIGHT, 5);
  mode2_group->Add(port_box, 0);

  gauge = new wxGauge(port_page, wxID_ANY, 100);
  gauge->Hide();
  port_list = new kit::mListCtrl(port_page, {"IP", u8("端口")}, wxDefaultSize, true);
  port_list->SetColumnWidth(0, 120);

  auto* page = new wxBoxSizer(wxVERTICAL);
  page->Add(row1, 0, wxEXPAND | wxALL, 5);
  page->Add(mode1_group, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);
  page->Add(mode2_group, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);
  page->Add(gauge, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);
  page->Add(port_list, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);
  port_page->SetSizer(page);
  page->Show(mode2_group, false);

  scan_mode->Bind(wxEVT_RADIOBOX, [this](wxCommandEvent&) { on_mode(scan_mode->GetSelection()); });
  bt_port_scan->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { port_scan(); });
  bt_port_stop->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { stop_port_scan(); });
  bt_port_export->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    if (auto file = choose_file(FileAsk::export_ports); !file.empty()) export_ports(file);
  });
  port_list->Bind(wxEVT_LIST_ITEM_RIGHT_CLICK, [this](wxListEvent&) {
    long row = port_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    if (row < 0) return;
    wxMenu menu;
    auto* it = menu.Append(wxID_ANY, u8("复制IP"));
    menu.Bind(
        wxEVT_MENU,
        [this, row](wxCommandEvent&) {
          if (wxTheClipboard->Open()) {
            wxTheClipboard->SetData(new wxTextDataObject(port_list->GetItemText(row, 0)));
            wxTheClipboard->Close();
          }
        },
        it->GetId());
    port_list->PopupMenu(&menu);
  });
}

int scan_panel::say(Box box, const wxString& text, const wxString& title) { return message_box(box, text, title); }

void scan_panel::on_adapter() {
  if (auto range = entry_range(s8(lan_choice->GetStringSelection()))) {
    start_ip->SetValue(u8(range->first));
    end_ip->SetValue(u8(range->second));
  }
}

void scan_panel::on_mode(int mode) {
  auto* page = port_page->GetSizer();
  page->Show(mode1_group, mode == 0);
  page->Show(mode2_group, mode == 1);
  port_page->Layout();
}

void scan_panel::show_scan_buttons(bool running) {
  bt_scan->Show(!running);
  bt_stop->Show(running);
  gauge->Show(running);
  ip_page->Layout();
  port_page->Layout();
}

void scan_panel::show_port_buttons(bool running) {
  bt_port_scan->Show(!running);
  bt_port_stop->Show(running);
  gauge->Show(running);
  port_page->Layout();
}

void scan_panel::ip_scan() {
  const std::string typed(app::trim(s8(target_list->GetValue())));
  std::vector<std::uint32_t> addresses;
  bool confirm = false;
  if (!typed.empty()) {
    auto list = parse_scan_targets(typed);
    if (!list.error.empty()) {
      say(Box::error, u8(list.error), u8("错误"));
      return;
    }
    addresses = std::move(list.addresses);
    confirm = list.confirm;
  } else {
    auto range = check_address_range(s8(start_ip->GetValue()), s8(end_ip->GetValue()));
    if (!range.error.empty()) {
      say(Box::error, u8(range.error), u8("错误"));
      return;
    }
    for (std::uint64_t a = range.start; a <= range.end; ++a) addresses.push_back(static_cast<std::uint32_t>(a));
    confirm = range.confirm;
  }
  if (confirm && say(Box::question, u8(std::string(kLargeRangeQuestion)), u8("确认")) != wxYES) return;
  show_scan_buttons(true);
  ip_list->clear();
  scan_rows_.clear();
  start_num_ = addresses.front();
  scanned_targets_ = typed;
  host_scan_ = address_scan_->start(std::move(addresses));
}

// Hides the rows of hosts that did not answer while "只显示活动主机" is on, keeping them for
// when it is turned off again; the export writes the rows shown.
void scan_panel::apply_alive_filter() {
  if (only_alive->GetValue())
    ip_list->row_filter = [](const kit::Row& row) { return row.size() < 2 || kit::cell_text(row[1]) != u8("非活动"); };
  else
    ip_list->row_filter = nullptr;
  ip_list->filter(ip_list->search_ctrl ? ip_list->search_ctrl->GetValue() : wxString());
}

void scan_panel::stop_scan() {
  address_scan_->stop();
  show_scan_buttons(false);
}

// GUI thread: what the address scan's threads pushed since the last drain.
void scan_panel::on_host_events(std::vector<HostEvent>&& events) {
  std::optional<HostEvent> finished;
  bool hidden_new = false;  // a host that did not answer, whose row the filter now hides
  for (auto& e : events) {
    if (e.scan != host_scan_) continue;  // a scan this window no longer shows
    const kit::RowId row = e.row < scan_rows_.size() ? scan_rows_[e.row] : 0;
    switch (e.kind) {
      case HostEvent::rows:
        ip_list->Freeze();
        for (std::size_t i = 0; i < e.count; ++i)
          scan_rows_.push_back(ip_list->addRow({u8(ip_text((*e.addresses)[i])), wxString(), wxString(), wxString()}));
        ip_list->Thaw();
        break;
      case HostEvent::reply:
        ip_list->set_cell(row, 1, u8(e.ping));
        ip_list->set_cell(row, 2, u8(e.mac));
        if (e.ping == "非活动" && only_alive->GetValue()) hidden_new = true;
        break;
      case HostEvent::name:
        ip_list->set_cell(row, 3, u8(e.text));
        break;
      case HostEvent::progress:
        gauge->SetValue(e.percent);
        break;
      case HostEvent::launched:
        // A stopped scan keeps a row per probe it started, none for the addresses after.
        ip_list->Freeze();
        for (std::size_t i = e.count; i < scan_rows_.size(); ++i) ip_list->delete_row(ip_list->find_row(scan_rows_[i]));
        if (e.count < scan_rows_.size()) scan_rows_.resize(e.count);
        ip_list->Thaw();
        show_scan_buttons(false);
        break;
      case HostEvent::finished:
        finished = e;
        break;
    }
  }
  if (hidden_new) apply_alive_filter();
  // After the batch: the box waits in a loop of its own, in which later batches may drain.
  if (finished)
    say(Box::info,
        u8(scanned_targets_.empty()
               ? address_summary(s8(start_ip->GetValue()), s8(end_ip->GetValue()), finished->count, finished->alive)
               : targets_summary(scanned_targets_, finished->count, finished->alive)),
        "");
}

void scan_panel::port_scan() {
  PortScanPlan plan = scan_mode->GetSelection() == 0
                          ? check_host_ports(s8(target_ip->GetValue()), s8(start_port->input->GetValue()),
                                             s8(end_port->input->GetValue()))
                          : check_network_port(s8(net_start_ip->GetValue()), s8(net_end_ip->GetValue()),
                                               s8(net_port->input->GetValue()));
  if (!plan.error.empty()) {
    say(Box::kit_info, u8(plan.error), "");
    return;
  }
  show_port_buttons(true);
  gauge->SetValue(0);
  port_list->clear();
  port_scan_number_ = port_scanner_->start(plan);
}

void scan_panel::stop_port_scan() {
  port_scanner_->stop();
  show_port_buttons(false);
}

// GUI thread: what the port scan's launcher pushed since the last drain.
void scan_panel::on_port_events(std::vector<PortEvent>&& events) {
  std::optional<PortEvent> finished;
  port_list->Freeze();
  for (auto& e : events) {
    if (e.scan != port_scan_number_) continue;
    if (e.kind == PortEvent::open)
      port_list->addRow({u8(e.ip), wxString::Format("%d", e.port)});
    else if (e.kind == PortEvent::progress)
      gauge->SetValue(e.percent);
    else
      finished = e;
  }
  port_list->Thaw();
  if (!finished || port_scanner_->running()) return;
  show_port_buttons(false);
  auto text = scan_mode->GetSelection() == 0
                  ? host_ports_summary(s8(target_ip->GetValue()).c_str(), s8(start_port->input->GetValue()),
                                       s8(end_port->input->GetValue()), finished->total)
                  : network_port_summary(s8(net_start_ip->GetValue()), s8(net_end_ip->GetValue()),
                                         s8(net_port->input->GetValue()), finished->total);
  say(Box::info, u8(text), u8("扫描结果"));
}

std::vector<long> scan_panel::selected_rows() const {
  std::vector<long> rows;
  for (long i = ip_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); i >= 0;
       i = ip_list->GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
    rows.push_back(i);
  return rows;
}

void scan_panel::copy_column(int col) {
  wxString text;
  for (long row : selected_rows()) {
    wxString cell = ip_list->GetItemText(row, col);
    if (cell.empty()) continue;
    if (!text.empty()) text += "\n";
    text += cell;
  }
  if (text.empty() || !wxTheClipboard->Open()) return;
  wxTheClipboard->SetData(new wxTextDataObject(text));
  wxTheClipboard->Close();
}

void scan_panel::on_ping_host() {
  auto rows = selected_rows();
  if (rows.empty()) return;
  ip_list->set_cell(ip_list->row_id(rows[0]), 1, wxString());
  auto ip = s8(ip_list->GetItemText(rows[0], 0));
  if (!validate_ip(ip)) return;
  if (auto error = platform::open_continuous_ping(ip))
    say(Box::kit_error, u8("执行ping命令失败：" + *error), u8("错误"));
}

void scan_panel::on_scan_ports_of_selection() {
  auto rows = selected_rows();
  if (rows.empty()) return;
  target_ip->SetValue(ip_list->GetItemText(rows[0], 0));
  start_port->SetValue(1);
  end_port->SetValue(1024);
  bt_port_scan->Enable();
  notebook->ChangeSelection(1);
}

void scan_panel::delete_rows() {
  auto rows = selected_rows();
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) ip_list->delete_row(*it);
}

void scan_panel::on_wake_host() {
  std::vector<WakeTarget> selected;
  for (long row : selected_rows())
    selected.push_back({s8(ip_list->GetItemText(row, 0)), s8(ip_list->GetItemText(row, 2))});
  auto targets = wake_targets(selected);
  if (targets.empty()) {
    say(Box::kit_info, u8("请选择有效的主机（需要有MAC地址）"), u8("提示"));
    return;
  }
  auto report = wake_all(targets, [](const std::string& mac) { return wake_on_lan(mac); });
  say(report.any_success ? Box::kit_info : Box::kit_error, u8(report.text), u8(report.title));
}

void scan_panel::export_hosts(const std::filesystem::path& file) {
  std::vector<HostRow> rows;
  for (long i = 0; i < ip_list->GetItemCount(); ++i)
    rows.push_back({s8(ip_list->GetItemText(i, 0)), s8(ip_list->GetItemText(i, 1)), s8(ip_list->GetItemText(i, 2)),
                    s8(ip_list->GetItemText(i, 3))});
  if (auto error = write_text_file(file, host_csv(rows)))
    say(Box::kit_error, u8("保存文件失败: " + *error), u8("错误"));
}

void scan_panel::import_hosts(const std::filesystem::path& file) {
  try {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("无法打开文件 " + file.string());
    std::stringstream bytes;
    bytes << in.rdbuf();
    ip_list->clear();
    scan_rows_.clear();
    auto text = decode_host_file(bytes.str());
    if (!text) {
      say(Box::kit_error, u8("无法识别文件编码格式"), u8("错误"));
      return;
    }
    std::size_t count = 0;
    for (const auto& r : host_rows(parse_csv(*text))) {
      ip_list->addRow({u8(r.ip), wxString(), u8(r.mac), u8(r.name)});
      ++count;
    }
    say(Box::kit_info, wxString::Format(u8("成功导入 %zu 条记录"), count), u8("导入完成"));
  } catch (const std::exception& e) {
    say(Box::kit_error, u8(std::string("导入失败：") + e.what()), u8("错误"));
  }
}

void scan_panel::export_ports(const std::filesystem::path& file) {
  std::vector<PortRow> rows;
  for (long i = 0; i < port_list->GetItemCount(); ++i)
    rows.push_back({s8(port_list->GetItemText(i, 0)), s8(port_list->GetItemText(i, 1))});
  if (auto error = write_text_file(file, port_csv(rows))) {
    say(Box::error, u8("导出失败: " + *error), u8("错误"));
    return;
  }
  say(Box::kit_info, u8("导出成功"), u8("提示"));
}

}  // namespace harbix::tools::ui
