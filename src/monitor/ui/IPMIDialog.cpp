#include "monitor/ui/IPMIDialog.h"

#include <wx/aui/auibook.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/gbsizer.h>
#include <wx/generic/msgdlgg.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/logging.h"
#include "app/utils.h"
#include "app/validate.h"
#include "kit/Images.h"
#include "monitor/ipmi.h"
#include "monitor/ui/CardPanel.h"
#include "monitor/ui/LoadingDialog.h"
#include "monitor/ui/ModernButton.h"
#include "ssh/ssh_client.h"

namespace harbix::monitor::ui {
namespace {

wxString u(std::string_view text) { return wxString::FromUTF8(text.data(), text.size()); }
std::string utf8(const wxString& text) { return text.utf8_string(); }

// The toolkit's own message box with an error icon; the generic one, so it looks the same on
// every system the program runs on.
void error_box(wxWindow* parent, const wxString& text) {
  wxGenericMessageDialog box(parent, text, u("错误"), wxOK | wxICON_ERROR);
  box.ShowModal();
}

wxFont heading_font() {
  wxFont font = *wxNORMAL_FONT;
  font.SetPointSize(12);
  font.SetWeight(wxFONTWEIGHT_BOLD);
  return font;
}

wxStaticText* heading(wxWindow* parent, const char* text) {
  auto* label = new wxStaticText(parent, wxID_ANY, u(text));
  label->SetFont(heading_font());
  return label;
}

wxListCtrl* report_list(wxWindow* parent, std::initializer_list<std::pair<const char*, int>> columns) {
  auto* list = new wxListCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT);
  list->SetBackgroundColour(*wxWHITE);
  int i = 0;
  for (const auto& [title, width] : columns) list->InsertColumn(i++, u(title), wxLIST_FORMAT_LEFT, width);
  return list;
}

wxTextCtrl* output_text(wxWindow* parent) {
  auto* text = new wxTextCtrl(parent, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE | wxTE_READONLY);
  text->SetBackgroundColour(*wxWHITE);
  return text;
}

// The page itself is a card; its content sits 20 pixels from the page edges.
wxBoxSizer* page_sizer(CardPanel* page) {
  auto* outer = new wxBoxSizer(wxVERTICAL);
  page->SetSizer(outer);
  return outer;
}

// The password dialog's two fields, found by name in the tests.
constexpr const char* kNewPassword = "new_password";
constexpr const char* kConfirmPassword = "confirm_password";

}  // namespace

IPMIDialog::IPMIDialog(wxWindow* parent, std::shared_ptr<ssh::sshClient> conn)
    : wxDialog(parent, wxID_ANY, u("IPMI管理控制台"), wxDefaultPosition, wxSize(1000, 700),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      conn_(std::move(conn)) {
  wxIcon icon;
  icon.CopyFromBitmap(kit::get_image("ipmi"));
  SetIcon(icon);

  auto* content = new wxPanel(this);
  content->SetBackgroundColour(wxColour(245, 245, 245));
  notebook = new wxAuiNotebook(content, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxAUI_NB_TOP | wxAUI_NB_TAB_MOVE);
  notebook->AddPage(build_system_page(), u("系统信息"), true);
  notebook->AddPage(build_sensor_page(), u("传感器监控"));
  notebook->AddPage(build_event_page(), u("事件日志"));
  notebook->AddPage(build_network_page(), u("网络配置"));
  notebook->AddPage(build_user_page(), u("用户管理"));
  notebook->AddPage(build_power_page(), u("电源管理"));
  auto* inner = new wxBoxSizer(wxVERTICAL);
  inner->Add(notebook, 1, wxEXPAND | wxALL, 10);
  content->SetSizer(inner);
  auto* outer = new wxBoxSizer(wxVERTICAL);
  outer->Add(content, 1, wxEXPAND);
  SetSizer(outer);
  Layout();
  Centre();
}

wxWindow* IPMIDialog::build_system_page() {
  auto* page = new CardPanel(notebook);
  auto* sizer = page_sizer(page);
  auto* card = new CardPanel(page);
  auto* grid = new wxGridBagSizer(10, 10);
  grid->Add(heading(card, "系统信息"), wxGBPosition(0, 0), wxGBSpan(1, 2));
  for (std::size_t i = 0; i < kFruFields.size(); ++i) {
    const int row = static_cast<int>(i) + 1;
    grid->Add(new wxStaticText(card, wxID_ANY, u(kFruFields[i])), wxGBPosition(row, 0), wxDefaultSpan,
              wxALIGN_CENTER_VERTICAL);
    system_fields[i] = new wxTextCtrl(card, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_READONLY);
    system_fields[i]->SetBackgroundColour(wxColour(245, 245, 245));
    grid->Add(system_fields[i], wxGBPosition(row, 1), wxDefaultSpan, wxEXPAND);
  }
  grid->AddGrowableCol(1);
  auto* card_sizer = new wxBoxSizer(wxVERTICAL);
  card_sizer->Add(grid, 1, wxEXPAND | wxALL, 10);
  card->SetSizer(card_sizer);
  sizer->Add(card, 1, wxEXPAND | wxALL, 20);
  bt_refresh_system = new ModernButton(page, wxID_ANY, u("刷新系统信息"));
  sizer->Add(bt_refresh_system, 0, wxALIGN_CENTER_HORIZONTAL | wxBOTTOM, 20);
  bt_refresh_system->Bind(wxEVT_BUTTON, &IPMIDialog::on_refresh_system, this);
  return page;
}

wxWindow* IPMIDialog::build_sensor_page() {
  auto* page = new CardPanel(notebook);
  auto* sizer = page_sizer(page);
  sensor_list = report_list(page, {{"传感器名称", 200}, {"当前值", 100}, {"状态", 100}});
  sizer->Add(sensor_list, 1, wxEXPAND | wxALL, 20);
  bt_refresh_sensors = new ModernButton(page, wxID_ANY, u("刷新传感器"));
  sizer->Add(bt_refresh_sensors, 0, wxALIGN_CENTER_HORIZONTAL | wxBOTTOM, 20);
  bt_refresh_sensors->Bind(wxEVT_BUTTON, &IPMIDialog::on_refresh_sensors, this);
  return page;
}

wxWindow* IPMIDialog::build_event_page() {
  auto* page = new CardPanel(notebook);
  auto* sizer = page_sizer(page);
  event_text = output_text(page);
  sizer->Add(event_text, 1, wxEXPAND | wxALL, 20);
  bt_refresh_events = new ModernButton(page, wxID_ANY, u("刷新事件日志"));
  sizer->Add(bt_refresh_events, 0, wxALIGN_CENTER_HORIZONTAL | wxBOTTOM, 20);
  bt_refresh_events->Bind(wxEVT_BUTTON, &IPMIDialog::on_refresh_events, this);
  return page;
}

wxWindow* IPMIDialog::build_network_page() {
  auto* page = new CardPanel(notebook);
  auto* sizer = page_sizer(page);
  auto* card = new CardPanel(page);
  auto* card_sizer = new wxBoxSizer(wxVERTICAL);
  card_sizer->Add(heading(card, "网络配置"), 0, wxALL, 10);
  auto* mode = new wxBoxSizer(wxHORIZONTAL);
  mode->Add(new wxStaticText(card, wxID_ANY, u("配置方式:")), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 10);
  dhcp_check = new wxCheckBox(card, wxID_ANY, u("启用DHCP"));
  mode->Add(dhcp_check, 0, wxALIGN_CENTER_VERTICAL);
  card_sizer->Add(mode, 0, wxLEFT | wxRIGHT | wxBOTTOM, 10);
  card_sizer->Add(new wxStaticLine(card), 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
  auto* grid = new wxFlexGridSizer(2, 15, 15);
  grid->AddGrowableCol(1);
  const std::pair<const char*, wxTextCtrl**> fields[] = {
      {"IP地址:", &ip_input}, {"子网掩码:", &subnet_input}, {"默认网关:", &gateway_input}};
  for (const auto& [label, field] : fields) {
    grid->Add(new wxStaticText(card, wxID_ANY, u(label)), 0, wxALIGN_CENTER_VERTICAL);
    *field = new wxTextCtrl(card, wxID_ANY);
    (*field)->SetBackgroundColour(*wxWHITE);
    grid->Add(*field, 1, wxEXPAND);
  }
  card_sizer->Add(grid, 0, wxEXPAND | wxALL, 10);
  card->SetSizer(card_sizer);
  sizer->Add(card, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 20);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  bt_get_network = new ModernButton(page, wxID_ANY, u("获取网络配置"));
  bt_apply_network = new ModernButton(page, wxID_ANY, u("应用网络配置"));
  buttons->Add(bt_get_network, 0, wxRIGHT, 10);
  buttons->Add(bt_apply_network, 0);
  sizer->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 10);
  network_output = output_text(page);
  sizer->Add(network_output, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 20);

  dhcp_check->Bind(wxEVT_CHECKBOX, &IPMIDialog::on_dhcp_changed, this);
  bt_get_network->Bind(wxEVT_BUTTON, &IPMIDialog::on_get_network, this);
  bt_apply_network->Bind(wxEVT_BUTTON, &IPMIDialog::on_apply_network, this);
  sync_address_fields();
  return page;
}

wxWindow* IPMIDialog::build_user_page() {
  auto* page = new CardPanel(notebook);
  auto* sizer = page_sizer(page);
  auto* channel_card = new CardPanel(page);
  auto* channel_sizer = new wxBoxSizer(wxHORIZONTAL);
  channel_sizer->Add(new wxStaticText(channel_card, wxID_ANY, u("通道ID:")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 10);
  channel_input =
      new wxSpinCtrl(channel_card, wxID_ANY, "1", wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 1, 15, 1);
  channel_sizer->Add(channel_input, 0, wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM | wxRIGHT, 10);
  channel_card->SetSizer(channel_sizer);
  sizer->Add(channel_card, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 20);

  auto* list_card = new CardPanel(page);
  auto* list_sizer = new wxBoxSizer(wxVERTICAL);
  user_list = report_list(
      list_card,
      {{"ID", 50}, {"用户名", 150}, {"Call-in", 80}, {"Link Auth", 100}, {"IPMI Msg", 100}, {"权限级别", 100}});
  list_sizer->Add(user_list, 1, wxEXPAND | wxALL, 10);
  list_card->SetSizer(list_sizer);
  sizer->Add(list_card, 1, wxEXPAND | wxALL, 20);
  bt_refresh_users = new ModernButton(page, wxID_ANY, u("刷新用户列表"));
  sizer->Add(bt_refresh_users, 0, wxALIGN_CENTER_HORIZONTAL | wxBOTTOM, 20);

  bt_refresh_users->Bind(wxEVT_BUTTON, &IPMIDialog::on_refresh_users, this);
  user_list->Bind(wxEVT_LIST_ITEM_RIGHT_CLICK, &IPMIDialog::on_user_right_click, this);
  return page;
}

wxWindow* IPMIDialog::build_power_page() {
  auto* page = new CardPanel(notebook);
  auto* sizer = page_sizer(page);
  auto* card = new CardPanel(page);
  auto* grid = new wxGridBagSizer(10, 10);
  grid->Add(heading(card, "电源状态"), wxGBPosition(0, 0), wxGBSpan(1, 2));
  grid->Add(new wxStaticText(card, wxID_ANY, u("电源:")), wxGBPosition(1, 0), wxDefaultSpan, wxALIGN_CENTER_VERTICAL);
  power_state = new wxStaticText(card, wxID_ANY, u("未知"));
  grid->Add(power_state, wxGBPosition(1, 1), wxDefaultSpan, wxALIGN_CENTER_VERTICAL);
  grid->Add(new wxStaticText(card, wxID_ANY, u("下次启动:")), wxGBPosition(2, 0), wxDefaultSpan,
            wxALIGN_CENTER_VERTICAL);
  boot_state = new wxStaticText(card, wxID_ANY, u("未知"));
  grid->Add(boot_state, wxGBPosition(2, 1), wxDefaultSpan, wxALIGN_CENTER_VERTICAL);
  auto* card_sizer = new wxBoxSizer(wxVERTICAL);
  card_sizer->Add(grid, 0, wxEXPAND | wxALL, 10);
  card->SetSizer(card_sizer);
  sizer->Add(card, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 20);

  auto* actions = new wxBoxSizer(wxHORIZONTAL);
  bt_refresh_power = new ModernButton(page, wxID_ANY, u("刷新状态"));
  bt_power_on = new ModernButton(page, wxID_ANY, u("开机"));
  bt_power_soft = new ModernButton(page, wxID_ANY, u("软关机"));
  bt_power_off = new ModernButton(page, wxID_ANY, u("强制关机"));
  bt_power_cycle = new ModernButton(page, wxID_ANY, u("电源循环"));
  bt_power_reset = new ModernButton(page, wxID_ANY, u("复位"));
  for (auto* b : {bt_refresh_power, bt_power_on, bt_power_soft, bt_power_off, bt_power_cycle, bt_power_reset})
    actions->Add(b, 0, wxRIGHT, 10);
  sizer->Add(actions, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 10);

  auto* boot = new wxBoxSizer(wxHORIZONTAL);
  boot->Add(new wxStaticText(page, wxID_ANY, u("启动设备:")), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
  const wxString devices[] = {u("PXE网络启动"), u("硬盘"), u("BIOS设置")};
  boot_device = new wxChoice(page, wxID_ANY, wxDefaultPosition, wxDefaultSize, 3, devices);
  boot_device->SetSelection(0);
  boot->Add(boot_device, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 10);
  const wxString how_long[] = {u("仅下次启动"), u("始终")};
  boot_persist = new wxChoice(page, wxID_ANY, wxDefaultPosition, wxDefaultSize, 2, how_long);
  boot_persist->SetSelection(0);
  boot->Add(boot_persist, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 10);
  bt_set_bootdev = new ModernButton(page, wxID_ANY, u("设置启动设备"));
  boot->Add(bt_set_bootdev, 0, wxALIGN_CENTER_VERTICAL);
  sizer->Add(boot, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 10);
  power_output = output_text(page);
  sizer->Add(power_output, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 20);

  bt_refresh_power->Bind(wxEVT_BUTTON, &IPMIDialog::on_refresh_power, this);
  struct Action {
    ModernButton* button;
    PowerAction action;
    const char* name;
  };
  for (const Action& a : {Action{bt_power_on, PowerAction::on, "开机"}, Action{bt_power_soft, PowerAction::soft, "软关机"},
                          Action{bt_power_off, PowerAction::off, "强制关机"},
                          Action{bt_power_cycle, PowerAction::cycle, "电源循环"},
                          Action{bt_power_reset, PowerAction::reset, "复位"}})
    a.button->Bind(wxEVT_BUTTON, [this, a](wxCommandEvent&) {
      power_action(u("确定要对该服务器执行“") + u(a.name) + u("”吗？"), power_command(a.action), a.button);
    });
  bt_set_bootdev->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    const int device = boot_device->GetSelection(), persist = boot_persist->GetSelection();
    if (device < 0 || persist < 0) return;
    const BootDevice devices_by_row[] = {BootDevice::pxe, BootDevice::disk, BootDevice::bios};
    power_action(u("确定将启动设备设为“") + boot_device->GetString(device) + u("”（") + boot_persist->GetString(persist) +
                     u("）吗？"),
                 bootdev_command(devices_by_row[device], persist == 1), bt_set_bootdev);
  });
  return page;
}

void IPMIDialog::on_refresh_power(wxCommandEvent&) {
  RunCommand(std::string(kChassisStateCommand), bt_refresh_power,
             [this](const std::string& out) { show_power(out); });
}

void IPMIDialog::show_power(const std::string& output) {
  const auto power = parse_power_status(output);
  power_state->SetLabel(power ? u(*power ? "开启" : "关闭") : u("未知"));
  const auto boot = parse_boot_flags(output);
  boot_state->SetLabel(boot ? u(boot_override_text(*boot)) : u("未知"));
  power_state->GetParent()->Layout();
}

void IPMIDialog::power_action(const wxString& question, const std::string& command, wxButton* button) {
  wxGenericMessageDialog box(this, question, u("确认"), wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
  if (box.ShowModal() != wxID_YES) return;
  // The tool's refusal ("not supported in present state") is on its error output: shown here.
  RunCommand(command + " 2>&1", button, [this](const std::string& out) {
    power_output->AppendText(u(out));
    wxCommandEvent none;
    on_refresh_power(none);
  });
}

void IPMIDialog::RunCommand(const std::string& command, wxButton* button,
                            std::function<void(const std::string&)> callback) {
  auto* loading = new LoadingDialog(this);
  if (button) button->Disable();
  ++running_;
  auto post = life_.poster();
  // Each command on its own thread: only the SSH call happens there.
  app::new_thread([conn = conn_, command, post, loading, button, callback = std::move(callback), this] {
    std::string text;
    bool failed = false;
    try {
      text = run_ipmi(*conn, command);
    } catch (const std::exception& e) {
      failed = true;
      text = e.what();
      app::logger()->error("ipmitool on {} failed: {}", conn->host.get(), text);
    }
    // From the command's thread to the GUI thread; dropped when the dialog is gone.
    post([this, loading, button, callback, failed, text] {
      --running_;
      loading->Close();
      if (button) button->Enable();
      if (callback) callback(text);
      if (failed) error_box(this, u("执行命令失败: ") + u(text));
    });
  });
}

void IPMIDialog::on_refresh_system(wxCommandEvent&) {
  RunCommand(std::string(kFruCommand), bt_refresh_system, [this](const std::string& out) { show_system(out); });
}

void IPMIDialog::show_system(const std::string& output) {
  try {
    for (wxTextCtrl* field : system_fields) field->SetValue("");
    const auto values = parse_fru(output);
    for (std::size_t i = 0; i < kFruFields.size(); ++i) {
      const auto it = values.find(std::string(kFruFields[i]));
      if (it != values.end()) system_fields[i]->SetValue(u(it->second));
    }
  } catch (const std::exception& e) {
    error_box(this, u("解析系统信息失败: ") + u(e.what()));
  }
}

void IPMIDialog::on_refresh_sensors(wxCommandEvent&) {
  RunCommand(std::string(kSdrCommand), bt_refresh_sensors, [this](const std::string& out) { show_sensors(out); });
}

void IPMIDialog::show_sensors(const std::string& output) {
  try {
    sensor_list->DeleteAllItems();
    for (const Sensor& s : parse_sdr(output)) {
      const long item = sensor_list->InsertItem(sensor_list->GetItemCount(), u(s.name));
      sensor_list->SetItem(item, 1, u(s.value));
      sensor_list->SetItem(item, 2, u(s.status));
    }
  } catch (const std::exception& e) {
    error_box(this, u("解析传感器信息失败: ") + u(e.what()));
  }
}

void IPMIDialog::on_refresh_events(wxCommandEvent&) {
  RunCommand(std::string(kSelCommand), bt_refresh_events, [this](const std::string& out) {
    try {
      event_text->SetValue(u(out));
    } catch (const std::exception& e) {
      error_box(this, u("更新事件日志失败: ") + u(e.what()));
    }
  });
}

void IPMIDialog::on_get_network(wxCommandEvent&) {
  RunCommand(std::string(kLanPrintCommand), bt_get_network, [this](const std::string& out) { show_network(out); });
}

void IPMIDialog::show_network(const std::string& output) {
  try {
    network_output->SetValue(u(output));
    const LanSettings lan = parse_lan(output);
    if (lan.dhcp) {
      dhcp_check->SetValue(*lan.dhcp);
      sync_address_fields();
    }
    if (lan.address) ip_input->SetValue(u(*lan.address));
    if (lan.mask) subnet_input->SetValue(u(*lan.mask));
    if (lan.gateway) gateway_input->SetValue(u(*lan.gateway));
  } catch (const std::exception& e) {
    error_box(this, u("更新网络配置失败: ") + u(e.what()));
  }
}

void IPMIDialog::on_dhcp_changed(wxCommandEvent&) { sync_address_fields(); }

void IPMIDialog::sync_address_fields() {
  const bool manual = !dhcp_check->GetValue();
  for (wxTextCtrl* field : {ip_input, subnet_input, gateway_input}) field->Enable(manual);
}

void IPMIDialog::on_apply_network(wxCommandEvent&) {
  std::string command;
  if (dhcp_check->GetValue()) {
    command = kLanDhcpCommand;
  } else {
    try {
      command = lan_static_command(utf8(ip_input->GetValue()), utf8(subnet_input->GetValue()),
                                   utf8(gateway_input->GetValue()));
    } catch (const IpmiValueError&) {
      error_box(this, u("请填写完整的网络配置信息，没有网关则写0.0.0.0"));
      return;
    }
  }
  RunCommand(command, bt_apply_network);
}

void IPMIDialog::on_refresh_users(wxCommandEvent&) {
  RunCommand(user_list_command(channel_input->GetValue()), bt_refresh_users,
             [this](const std::string& out) { show_users(out); });
}

void IPMIDialog::show_users(const std::string& output) {
  try {
    user_list->DeleteAllItems();
    for (const IpmiUser& user : parse_users(output)) {
      const long item = user_list->InsertItem(user_list->GetItemCount(), u(user.id));
      const std::string* texts[] = {&user.name, &user.callin, &user.link_auth, &user.ipmi_msg, &user.privilege};
      for (int column = 1; column <= 5; ++column) user_list->SetItem(item, column, u(*texts[column - 1]));
    }
  } catch (const std::exception& e) {
    error_box(this, u("更新用户列表失败: ") + u(e.what()));
  }
}

void IPMIDialog::on_user_right_click(wxListEvent&) {
  if (user_list->GetSelectedItemCount() == 0) return;
  wxMenu menu;
  const int id = wxWindow::NewControlId();
  menu.Append(id, u("修改密码"));
  menu.Bind(wxEVT_MENU, &IPMIDialog::on_change_password, this, id);
  PopupMenu(&menu);
}

void IPMIDialog::on_change_password(wxCommandEvent&) {
  const long item = user_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  if (item < 0) return;
  const wxString user_id = user_list->GetItemText(item, 0);
  const wxString user_name = user_list->GetItemText(item, 1);
  const wxString display = user_name.empty() ? u("用户 ") + user_id : user_name;

  auto* dialog = new wxDialog(this, wxID_ANY, u("修改密码"), wxDefaultPosition, wxSize(300, 220));
  dialog->SetBackgroundColour(*wxWHITE);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(new wxStaticText(dialog, wxID_ANY, u("请输入") + display + u("的新密码:")), 0, wxLEFT | wxRIGHT | wxTOP,
             10);
  auto* first = new wxTextCtrl(dialog, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD,
                               wxDefaultValidator, kNewPassword);
  sizer->Add(first, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
  sizer->Add(new wxStaticText(dialog, wxID_ANY, u("请再次输入新密码:")), 0, wxLEFT | wxRIGHT | wxTOP, 10);
  auto* second = new wxTextCtrl(dialog, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD,
                                wxDefaultValidator, kConfirmPassword);
  sizer->Add(second, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(new wxButton(dialog, wxID_OK, u("确定")), 0, wxRIGHT, 10);
  buttons->Add(new wxButton(dialog, wxID_CANCEL, u("取消")), 0);
  sizer->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 10);
  dialog->SetSizer(sizer);

  const bool confirmed = dialog->ShowModal() == wxID_OK;
  const std::string password = utf8(first->GetValue());
  const std::string again = utf8(second->GetValue());
  dialog->Destroy();
  if (!confirmed) return;
  if (password.empty() || again.empty()) {
    error_box(this, u("密码不能为空"));
    return;
  }
  if (password != again) {
    error_box(this, u("两次输入的密码不一致"));
    return;
  }
  std::string command;
  try {
    command = user_password_command(utf8(user_id), password);
  } catch (const IpmiValueError& e) {
    error_box(this, u("执行命令失败: ") + u(e.what()));
    return;
  }
  RunCommand(command);
}

}  // namespace harbix::monitor::ui
