#include "tools/ui/dhcp_panel.h"

#include <algorithm>
#include <system_error>

#include <wx/datetime.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "kit/DirBrowseButton.h"
#include "kit/dialogs.h"
#include "kit/mListCtrl.h"
#include "kit/look.h"
#include "kit/mChoice.h"
#include "kit/mInput.h"
#include "kit/mStaticBox.h"
#include "kit/switch_.h"

namespace harbix::tools::ui {

namespace {

wxString u(const char* text) { return wxString::FromUTF8(text); }
wxString w8(const std::string& text) { return wxString::FromUTF8(text); }

kit::mInput* address_row(wxWindow* parent, const char* label, const wxString& value = "") {
  return new kit::mInput(parent, wxID_ANY, u(label), value, wxSize(80, 25), wxSize(150, 25));
}

std::string text_of(const kit::mInput* row) { return row->GetValue().Trim().Trim(false).utf8_string(); }

}  // namespace

dhcp_panel::dhcp_panel(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL),
      dhcpd(std::make_unique<DHCPD>()),
      tftpd(std::make_unique<Tftpd>()) {
  SetBackgroundColour(kit::bgcolor());
  pages = new wxNotebook(this, wxID_ANY);
  pages->AddPage(build_settings_page(), u("服务配置"), true);
  pages->AddPage(build_lease_page(), u("租约列表"));
  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(pages, 1, wxEXPAND | wxALL, 5);
  SetSizer(column);

  // The listener thread reports a socket failure that ended it; the call runs on the GUI
  // thread only while this panel exists.
  dhcpd->report_to(life_.poster(), [this](const std::string& error) {
    tftpd->stop();
    show_switch(false);
    kit::mErrorDlg(wxString::FromUTF8(error));
  });
  tftpd->report_to(life_.poster(), [this](const std::string& line) {
    tftp_log->AppendText(wxDateTime::Now().FormatISOTime() + " " + wxString::FromUTF8(line) + "\n");
  });
  lease_timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { show_leases(); });

  if (cb_nic->choice->GetCount() > 0) {
    wxCommandEvent first(wxEVT_CHOICE);
    on_nic_sel(first);
  }
}

wxPanel* dhcp_panel::build_settings_page() {
  auto* page = new wxPanel(pages);
  page->SetBackgroundColour(kit::bgcolor());
  // The choice lists the adapters in the reverse of the system's order, the first selected.
  std::vector<wxString> names;
  for (auto& adapter : platform::list_adapters()) {
    const wxString name = wxString::FromUTF8(adapter.name);
    if (nic_list.emplace(name, std::move(adapter)).second) names.push_back(name);
  }
  std::reverse(names.begin(), names.end());

  auto* pool = new kit::mStaticBox(page, u("地址池配置"));
  cb_nic = new kit::mChoice(page, u("选择网卡"), names, wxSize(80, 25));
  line1 = address_row(page, "起始IP");
  line2 = address_row(page, "结束IP");
  line3 = address_row(page, "子网掩码");
  line4 = address_row(page, "网关");
  line5 = address_row(page, "DNS", "114.114.114.114");
  lease_time = address_row(page, "租约(秒)", "86400");
  for (wxSizer* row : {static_cast<wxSizer*>(cb_nic), static_cast<wxSizer*>(line1), static_cast<wxSizer*>(line2),
                       static_cast<wxSizer*>(line3), static_cast<wxSizer*>(line4), static_cast<wxSizer*>(line5),
                       static_cast<wxSizer*>(lease_time)})
    pool->Add(row, 0, wxTOP, 5);

  auto* boot = new kit::mStaticBox(page, u("PXE启动"));
  cb = new wxCheckBox(page, wxID_ANY, u("PXE服务器"));
  pxe_server = address_row(page, "服务器IP");
  boot_bios = address_row(page, "BIOS引导", u("undionly.kpxe"));
  boot_uefi = address_row(page, "UEFI引导", u("uefi/ipxe.efi"));
  boot_arm64 = address_row(page, "ARM64引导", u("arm64/ipxe.efi"));
  cb_tftp = new wxCheckBox(page, wxID_ANY, u("TFTP服务（本机）"));
  tftp_dir = new kit::DirBrowseButton(page, wxID_ANY, u("TFTP目录:"), u("浏览"), u("TFTP服务提供的文件所在目录"),
                                      u("选择TFTP目录"));
  boot->Add(cb, 0, wxTOP, 5);
  for (wxSizer* row : {static_cast<wxSizer*>(pxe_server), static_cast<wxSizer*>(boot_bios),
                       static_cast<wxSizer*>(boot_uefi), static_cast<wxSizer*>(boot_arm64)})
    boot->Add(row, 0, wxTOP, 5);
  boot->Add(cb_tftp, 0, wxTOP, 5);
  boot->Add(tftp_dir, 0, wxTOP | wxEXPAND, 5);

  auto* columns = new wxBoxSizer(wxHORIZONTAL);
  columns->Add(pool, 0, wxALL, 5);
  columns->Add(boot, 0, wxALL, 5);

  auto* state = new wxBoxSizer(wxHORIZONTAL);
  auto* title = new wxStaticText(page, wxID_ANY, u("DHCP服务状态"));
  title->SetFont(kit::program_font(12));
  title->SetForegroundColour(wxColour(44, 94, 250));
  bt_switch = new kit::switch_(page, false);
  state->Add(title, 0, wxALIGN_CENTER_VERTICAL);
  state->Add(bt_switch, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 20);

  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(columns, 0, wxALL, 5);
  column->Add(state, 0, wxALL, 10);
  page->SetSizer(column);

  cb_nic->choice->Bind(wxEVT_CHOICE, &dhcp_panel::on_nic_sel, this);
  cb->Bind(wxEVT_CHECKBOX, &dhcp_panel::on_cb, this);
  cb_tftp->Bind(wxEVT_CHECKBOX, &dhcp_panel::on_tftp, this);
  bt_switch->Bind(wxEVT_BUTTON, &dhcp_panel::on_switch, this);
  sync_pxe_fields();
  return page;
}

wxPanel* dhcp_panel::build_lease_page() {
  auto* page = new wxPanel(pages);
  page->SetBackgroundColour(kit::bgcolor());
  lease_list = new kit::mListCtrl(page, {u("MAC地址"), u("IP地址"), u("主机名"), u("到期时间"), u("状态")}, wxDefaultSize,
                                  true);
  lease_list->SetColumnWidth(0, 130);
  lease_list->SetColumnWidth(1, 110);
  lease_list->SetColumnWidth(3, 140);
  fixed_text = new wxTextCtrl(page, wxID_ANY, "", wxDefaultPosition, wxSize(-1, 70), wxTE_MULTILINE);
  fixed_text->SetHint(u("02:48:58:00:01:02 192.168.137.150"));
  tftp_log = new wxTextCtrl(page, wxID_ANY, "", wxDefaultPosition, wxSize(-1, 50), wxTE_MULTILINE | wxTE_READONLY);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(lease_list, 1, wxEXPAND | wxALL, 5);
  sizer->Add(new wxStaticText(page, wxID_ANY, u("固定地址（每行：MAC地址 IP地址，重新启动服务后生效）")), 0,
             wxLEFT | wxRIGHT, 5);
  sizer->Add(fixed_text, 0, wxEXPAND | wxALL, 5);
  sizer->Add(new wxStaticText(page, wxID_ANY, u("TFTP记录")), 0, wxLEFT | wxRIGHT, 5);
  sizer->Add(tftp_log, 0, wxEXPAND | wxALL, 5);
  page->SetSizer(sizer);

  lease_list->Bind(wxEVT_LIST_ITEM_RIGHT_CLICK, [this](wxListEvent& event) {
    const long row = event.GetIndex();
    if (row < 0) return;
    const wxString mac = lease_list->GetItemText(row, 0), ip = lease_list->GetItemText(row, 1);
    wxMenu menu;
    const int release_id = wxWindow::NewControlId(), fix_id = wxWindow::NewControlId();
    menu.Append(release_id, u("释放租约"));
    menu.Append(fix_id, u("设为固定地址"));
    menu.Bind(
        wxEVT_MENU,
        [this, mac](wxCommandEvent&) {
          auto parsed = parse_fixed_addresses(mac.utf8_string() + " 0.0.0.0");
          if (!parsed.addresses.empty()) dhcpd->release(parsed.addresses.begin()->first);
          show_leases();
        },
        release_id);
    menu.Bind(
        wxEVT_MENU,
        [this, mac, ip](wxCommandEvent&) {
          wxString text = fixed_text->GetValue();
          if (!text.empty() && !text.EndsWith("\n")) text += "\n";
          fixed_text->SetValue(text + mac + " " + ip + "\n");
        },
        fix_id);
    PopupMenu(&menu);
  });
  pages->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, [this](wxBookCtrlEvent& event) {
    if (event.GetSelection() == 1) show_leases();
    event.Skip();
  });
  return page;
}

void dhcp_panel::show_leases() {
  const auto rows = dhcpd->lease_rows();
  lease_list->Freeze();
  lease_list->clear();
  for (const auto& r : rows) {
    const wxString expiry = wxDateTime(static_cast<time_t>(r.expire)).Format("%Y-%m-%d %H:%M:%S");
    const char* state = r.fixed ? (r.bound ? "固定" : "固定(已提供)") : r.bound ? "已分配" : "已提供";
    lease_list->addRow({w8(mac_text(r.mac)), w8(r.ip), w8(r.host_name), expiry, u(state)});
  }
  lease_list->Thaw();
}

dhcp_panel::~dhcp_panel() {
  lease_timer_.Stop();
  dhcpd->stop_dhcpd();
  tftpd->stop();
}

void dhcp_panel::on_nic_sel(wxCommandEvent&) {
  auto it = nic_list.find(cb_nic->GetStringSelection());
  if (it == nic_list.end() || it->second.addresses.empty()) return;
  const auto& adapter = it->second;
  const std::string& address = adapter.addresses.front();
  dhcpd->ip = address;
  const wxString prefix = wxString::FromUTF8(address.substr(0, address.rfind('.') + 1));
  line1->SetValue(prefix + "101");
  line2->SetValue(prefix + "200");
  line3->SetValue(adapter.masks.empty() ? wxString() : wxString::FromUTF8(adapter.masks.front()));
  line4->SetValue(wxString::FromUTF8(adapter.gateways.empty() ? address : adapter.gateways.front()));
}

void dhcp_panel::on_cb(wxCommandEvent&) {
  dhcpd->pxe = cb->GetValue();
  sync_pxe_fields();
}

void dhcp_panel::on_tftp(wxCommandEvent&) {
  // The PXE options point at this machine's TFTP server while it is ticked.
  if (cb_tftp->GetValue()) pxe_server->SetValue(wxString::FromUTF8(dhcpd->ip));
  sync_pxe_fields();
}

void dhcp_panel::sync_pxe_fields() {
  const bool pxe = cb->GetValue(), own_tftp = pxe && cb_tftp->GetValue();
  pxe_server->Enable(pxe && !cb_tftp->GetValue());
  for (auto* row : {boot_bios, boot_uefi, boot_arm64}) row->Enable(pxe);
  cb_tftp->Enable(pxe);
  tftp_dir->Enable(own_tftp);
}

void dhcp_panel::on_switch(wxCommandEvent&) {
  if (isDHCP) {
    dhcpd->stop_dhcpd();
    tftpd->stop();
    show_switch(false);
    return;
  }
  if (text_of(line1).empty() || text_of(line2).empty() || text_of(line3).empty() || text_of(line4).empty()) {
    kit::mMessageBox(u("请完善地址池信息！"));
    return;
  }
  dhcpd->offer_from = text_of(line1);
  dhcpd->offer_to = text_of(line2);
  dhcpd->subnet_mask = text_of(line3);
  dhcpd->router = text_of(line4);
  if (dhcpd->dns_server.empty()) dhcpd->dns_server.emplace_back();
  dhcpd->dns_server.front() = text_of(line5);
  const std::string lease = text_of(lease_time);
  if (lease.empty() || lease.size() > 9 || !std::all_of(lease.begin(), lease.end(), ::isdigit) ||
      std::stol(lease) < 60) {
    kit::mMessageBox(u("租约时间应为不小于60的秒数"));
    return;
  }
  dhcpd->lease_time = std::stol(lease);
  const auto fixed = parse_fixed_addresses(fixed_text->GetValue().utf8_string());
  if (!fixed.error.empty()) {
    kit::mMessageBox(u("固定地址") + wxString::FromUTF8(fixed.error));
    return;
  }
  dhcpd->fixed = fixed.addresses;
  const bool own_tftp = cb->GetValue() && cb_tftp->GetValue();
  if (own_tftp) pxe_server->SetValue(wxString::FromUTF8(dhcpd->ip));
  dhcpd->file_server = text_of(pxe_server);
  dhcpd->bios_file_name = text_of(boot_bios);
  dhcpd->file_name = text_of(boot_uefi);
  dhcpd->arm64_file_name = text_of(boot_arm64);
  try {
    if (own_tftp) {
      if (tftp_dir->GetValue().empty()) {
        kit::mMessageBox(u("请选择TFTP目录"));
        return;
      }
      tftpd->start(dhcpd->ip, 69, std::filesystem::path(tftp_dir->GetValue().utf8_string()));
    }
    dhcpd->start_dhcpd();
  } catch (const std::exception& e) {
    // A malformed address, or a port taken or refused: the system's own text.
    tftpd->stop();
    kit::mErrorDlg(wxString::FromUTF8(e.what()));
    return;
  }
  show_switch(true);
}

void dhcp_panel::show_switch(bool on) {
  isDHCP = on;
  if (on)
    lease_timer_.Start(1000);
  else
    lease_timer_.Stop();
  show_leases();
  bt_switch->key = on;
  bt_switch->Refresh();
}

}  // namespace harbix::tools::ui
