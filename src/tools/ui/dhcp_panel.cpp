#include "tools/ui/dhcp_panel.h"

#include <algorithm>
#include <system_error>

#include <wx/sizer.h>
#include <wx/stattext.h>

#include "kit/dialogs.h"
#include "kit/look.h"
#include "kit/mChoice.h"
#include "kit/mInput.h"
#include "kit/mStaticBox.h"
#include "kit/switch_.h"

namespace harbix::tools::ui {

namespace {

wxString u(const char* text) { return wxString::FromUTF8(text); }

kit::mInput* address_row(wxWindow* parent, const char* label, const wxString& value = "") {
  return new kit::mInput(parent, wxID_ANY, u(label), value, wxSize(80, 25), wxSize(150, 25));
}

std::string text_of(const kit::mInput* row) { return row->GetValue().Trim().Trim(false).utf8_string(); }

}  // namespace

dhcp_panel::dhcp_panel(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL), dhcpd(std::make_unique<DHCPD>()) {
  SetBackgroundColour(kit::bgcolor());
  // The choice lists the adapters in the reverse of the system's order, the first selected.
  std::vector<wxString> names;
  for (auto& adapter : platform::list_adapters()) {
    const wxString name = wxString::FromUTF8(adapter.name);
    if (nic_list.emplace(name, std::move(adapter)).second) names.push_back(name);
  }
  std::reverse(names.begin(), names.end());

  auto* pool = new kit::mStaticBox(this, u("地址池配置"));
  cb_nic = new kit::mChoice(this, u("选择网卡"), names, wxSize(80, 25));
  line1 = address_row(this, "起始IP");
  line2 = address_row(this, "结束IP");
  line3 = address_row(this, "子网掩码");
  line4 = address_row(this, "网关");
  line5 = address_row(this, "DNS", "114.114.114.114");
  cb = new wxCheckBox(this, wxID_ANY, u("PXE服务器"));
  pxe_server = address_row(this, "服务器IP");
  pxe_server->Disable();
  for (wxSizer* row : {static_cast<wxSizer*>(cb_nic), static_cast<wxSizer*>(line1), static_cast<wxSizer*>(line2),
                       static_cast<wxSizer*>(line3), static_cast<wxSizer*>(line4), static_cast<wxSizer*>(line5)})
    pool->Add(row, 0, wxTOP, 5);
  pool->Add(cb, 0, wxTOP, 5);
  pool->Add(pxe_server, 0, wxTOP, 5);

  auto* state = new wxBoxSizer(wxHORIZONTAL);
  auto* title = new wxStaticText(this, wxID_ANY, u("DHCP服务状态"));
  title->SetFont(kit::program_font(12));
  title->SetForegroundColour(wxColour(44, 94, 250));
  bt_switch = new kit::switch_(this, false);
  state->Add(title, 0, wxALIGN_CENTER_VERTICAL);
  state->Add(bt_switch, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 20);

  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(pool, 0, wxALL, 10);
  column->Add(state, 0, wxALL, 10);
  SetSizer(column);

  cb_nic->choice->Bind(wxEVT_CHOICE, &dhcp_panel::on_nic_sel, this);
  cb->Bind(wxEVT_CHECKBOX, &dhcp_panel::on_cb, this);
  bt_switch->Bind(wxEVT_BUTTON, &dhcp_panel::on_switch, this);

  // The listener thread reports a socket failure that ended it; the call runs on the GUI
  // thread only while this panel exists.
  dhcpd->report_to(life_.poster(), [this](const std::string& error) {
    show_switch(false);
    kit::mErrorDlg(wxString::FromUTF8(error));
  });

  if (!names.empty()) {
    wxCommandEvent first(wxEVT_CHOICE);
    on_nic_sel(first);
  }
}

dhcp_panel::~dhcp_panel() { dhcpd->stop_dhcpd(); }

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
  const bool ticked = cb->GetValue();
  dhcpd->pxe = ticked;
  pxe_server->Enable(ticked);
}

void dhcp_panel::on_switch(wxCommandEvent&) {
  if (isDHCP) {
    dhcpd->stop_dhcpd();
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
  dhcpd->file_server = text_of(pxe_server);
  try {
    dhcpd->start_dhcpd();
  } catch (const std::exception& e) {
    // A malformed address, or the port taken or refused: the system's own text.
    kit::mErrorDlg(wxString::FromUTF8(e.what()));
    return;
  }
  show_switch(true);
}

void dhcp_panel::show_switch(bool on) {
  isDHCP = on;
  bt_switch->key = on;
  bt_switch->Refresh();
}

}  // namespace harbix::tools::ui
