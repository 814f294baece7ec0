#include "workspace/ui/command_panel.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/wrapsizer.h>

#include "app/globals.h"
#include "app/logging.h"
#include "app/text.h"
#include "kit/Images.h"
#include "kit/dialogs.h"
#include "kit/look.h"
#include "kit/mButton.h"
#include "kit/mSTC.h"
#include "ssh/ssh_client.h"
#include "workspace/broadcast.h"
#include "workspace/collect.h"
#include "workspace/ui/collect_frame.h"
#include "workspace/ui/ssh_panel.h"

namespace harbix::workspace::ui {

namespace {

const wxString kAllSessions = wxString::FromUTF8("全部会话");
const wxString kCurrentSession = wxString::FromUTF8("当前会话");
const wxString kCheckedSessions = wxString::FromUTF8("勾选会话");
const wxColour kLabelGrey(100, 100, 100);

wxString from_utf8(std::string_view text) { return wxString::FromUTF8(text.data(), text.size()); }
std::string to_utf8(const wxString& text) { return std::string(text.utf8_str()); }

wxStaticText* grey_label(wxWindow* parent, const wxString& text) {
  auto* label = new wxStaticText(parent, wxID_ANY, text);
  label->SetForegroundColour(kLabelGrey);
  return label;
}

// A refusal of the store (an empty or unusable name, a name in use, a file error).
void show_refusal(const std::string& message) { kit::mMessageBox(from_utf8(message)); }

}  // namespace

wxWindow* default_command_panel(ssh_panel* panel) { return new command_panel(panel->right, panel); }

add_cmd_dlg::add_cmd_dlg(wxWindow* parent, const wxString& name_text, const wxString& cmd_text)
    : wxDialog(parent, wxID_ANY, wxString::FromUTF8("添加命令"), wxDefaultPosition, wxSize(480, 380),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
  SetBackgroundColour(kit::bgcolor());
  const wxFont label_font(12, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, "微软雅黑");
  auto* name_label = new wxStaticText(this, wxID_ANY, wxString::FromUTF8("名称"));
  name_label->SetFont(label_font);
  name = new wxTextCtrl(this, wxID_ANY, name_text, wxDefaultPosition, wxSize(300, -1));
  auto* cmd_label = new wxStaticText(this, wxID_ANY, wxString::FromUTF8("命令"));
  cmd_label->SetFont(label_font);
  cmd = new wxStyledTextCtrl(this, wxID_ANY);
  cmd->SetMarginType(0, wxSTC_MARGIN_NUMBER);
  cmd->SetMarginWidth(0, 20);
  cmd->SetMarginWidth(1, 0);
  cmd->SetText(cmd_text);
  bt_ok = new kit::mButton(this, wxString::FromUTF8("确定"), "deepgreen", wxDefaultSize, wxID_OK);
  bt_cancel = new kit::mButton(this, wxString::FromUTF8("取消"), "red", wxDefaultSize, wxID_CANCEL);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(bt_ok, 0, wxRIGHT, 10);
  buttons->Add(bt_cancel);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(name_label, 0, wxLEFT | wxTOP | wxRIGHT, 10);
  sizer->Add(name, 0, wxLEFT | wxTOP | wxRIGHT, 10);
  sizer->Add(cmd_label, 0, wxLEFT | wxTOP | wxRIGHT, 10);
  sizer->Add(cmd, 1, wxEXPAND | wxLEFT | wxTOP | wxRIGHT, 10);
  sizer->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 10);
  SetSizer(sizer);
  SetSize(wxSize(480, 380));
  CentreOnParent();
  name->SetFocus();
}

command_panel::command_panel(wxWindow* parent, ssh_panel* workspace, std::filesystem::path folder)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_THEME | wxTAB_TRAVERSAL),
      workspace_(workspace),
      store_(std::move(folder)) {
  SetBackgroundColour(kit::bgcolor());
  pane = new wxCollapsiblePane(this, wxID_ANY, wxString::FromUTF8("批量发送"), wxDefaultPosition, wxDefaultSize,
                               wxCP_DEFAULT_STYLE | wxCP_NO_TLW_RESIZE);
  pane->SetBackgroundColour(kit::bgcolor());
  wxWindow* inside = pane->GetPane();
  splitter =
      new wxSplitterWindow(inside, wxID_ANY, wxDefaultPosition, wxSize(-1, 190), wxSP_NOBORDER | wxSP_LIVE_UPDATE);
  splitter->SetMinimumPaneSize(200);
  // Growing and shrinking is the editor's; the shelf keeps its 200 pixels.
  splitter->SetSashGravity(1.0);
  splitter->SplitVertically(build_editor(splitter), build_shelf(splitter), -200);
  auto* inside_sizer = new wxBoxSizer(wxVERTICAL);
  inside_sizer->Add(splitter, 1, wxEXPAND);
  inside->SetSizer(inside_sizer);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(pane, 1, wxEXPAND);
  SetSizer(sizer);
  pane->Expand();

  // The workspace's right column makes room (or takes it back); the main window keeps its size.
  pane->Bind(wxEVT_COLLAPSIBLEPANE_CHANGED, [this](wxCollapsiblePaneEvent&) {
    InvalidateBestSize();
    Layout();
    workspace_->right->Layout();
  });
  for (const std::string& name : store_.names()) add_button(name);
  relayout_shelf();
}

wxPanel* command_panel::build_editor(wxWindow* parent) {
  auto* left = new wxPanel(parent);
  left->SetBackgroundColour(*wxWHITE);
  editor = new kit::mSTC(left, kit::mSTC::plain);
  auto* send_to = new wxStaticText(left, wxID_ANY, wxString::FromUTF8("发送到"));
  send_to->SetFont(wxFont(10, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, "微软雅黑"));
  const wxString targets[] = {kAllSessions, kCurrentSession, kCheckedSessions};
  target = new wxComboBox(left, wxID_ANY, kAllSessions, wxDefaultPosition, wxSize(-1, 23), 3, targets, wxCB_DROPDOWN);
  bt_send = new kit::mButton(left, wxString::FromUTF8("发送命令(ctrl+enter)"));
  bt_collect = new kit::mButton(left, from_utf8(kCollectButton));
  bt_save = new kit::mButton(left, wxString::FromUTF8("保存命令"));
  const wxString keys[] = {"ctrl+c", "ctrl+z"};
  shortcut = new wxComboBox(left, wxID_ANY, "ctrl+c", wxDefaultPosition, wxDefaultSize, 2, keys, wxCB_DROPDOWN);
  bt_shortcut = new kit::mButton(left, wxString::FromUTF8("发送快捷键"));

  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(send_to, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
  row->Add(target, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
  row->Add(bt_send, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
  row->Add(bt_collect, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
  row->Add(bt_save, 0, wxALIGN_CENTER_VERTICAL);
  row->AddStretchSpacer();
  row->Add(shortcut, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
  row->Add(bt_shortcut, 0, wxALIGN_CENTER_VERTICAL);
  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(grey_label(left, wxString::FromUTF8("命令编辑器")), 0, wxALL, 3);
  column->Add(editor, 1, wxEXPAND);
  column->Add(row, 0, wxEXPAND | wxALL, 3);
  left->SetSizer(column);

  bt_send->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { send_cmd(); });
  bt_collect->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { collect(); });
  bt_save->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_save(); });
  bt_shortcut->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { send_cmd(to_utf8(shortcut->GetValue())); });
  editor->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    if ((key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && event.ControlDown()) send_cmd();
    event.Skip();
  });
  return left;
}

wxPanel* command_panel::build_shelf(wxWindow* parent) {
  shelf_pane = new wxPanel(parent);
  shelf_pane->SetBackgroundColour(*wxWHITE);
  shelf = new wxPanel(shelf_pane);
  shelf->SetBackgroundColour(*wxWHITE);
  shelf->SetSizer(new wxWrapSizer(wxHORIZONTAL));
  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(grey_label(shelf_pane, wxString::FromUTF8("命令管理")), 0, wxALL, 3);
  column->Add(shelf, 1, wxEXPAND | wxLEFT, 5);
  shelf_pane->SetSizer(column);
  auto menu = [this](wxMouseEvent&) {
    wxMenu popup;
    popup.Append(wxID_ADD, wxString::FromUTF8("添加命令"));
    popup.Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { on_add(); }, wxID_ADD);
    PopupMenu(&popup);
  };
  shelf_pane->Bind(wxEVT_RIGHT_DOWN, menu);
  shelf->Bind(wxEVT_RIGHT_DOWN, menu);
  return shelf_pane;
}

void command_panel::send_cmd(const std::optional<std::string>& keys) {
  const std::vector<Connections::Row> rows = workspace_->connections->sessions();
  if (rows.empty()) return;
  if (workspace_->shellpage_dic.empty()) {
    kit::mMessageBox(from_utf8(kNeedOneConsole));
    return;
  }
  Lines lines;
  if (keys) {
    auto control = shortcut_lines(*keys);
    if (!control) return;
    lines = std::move(*control);
  } else {
    lines = command_lines(to_utf8(editor->GetText()));
  }
  const bool all = target->GetValue() == kAllSessions;
  auto chosen = chosen_targets();
  if (!chosen) return;
  std::vector<std::pair<std::string, Session>> targets = std::move(*chosen);
  // A checked subset is walked as "全部会话" is, but only a walk over every session sets the
  // online count.
  const bool walk = all || target->GetValue() == kCheckedSessions;

  ++sends_running_;
  bt_send->Disable();
  auto post = life_.poster();
  // The thread keeps only the sessions and the poster; what it posts runs while the panel
  // (and so the workspace around it) still exists.
  std::thread([this, post, targets = std::move(targets), lines = std::move(lines), all, walk] {
    // From the send thread: the tree changes on the GUI thread, in the order of the walk.
    const BallReport ball = [this, post](const std::string& host, Ball state) {
      post([this, host, state] { workspace_->show_ball(host, state); });
    };
    std::optional<BroadcastResult> result;
    try {
      result = walk ? broadcast_all(targets, lines, ball)
                    : broadcast_current(targets.front().first, targets.front().second, lines, ball);
    } catch (const std::exception& e) {
      app::logger()->error("批量发送失败: {}", e.what());
    }
    for (const auto& host : result ? result->hosts : std::vector<HostOutcome>{})
      if (!host.error.empty()) app::logger()->error("{}: {}", host.host, host.error);
    post([this, all, result] {
      if (all && result) workspace_->connections->apply_broadcast(*result);
      send_done();
    });
  }).detach();
}

std::optional<std::vector<std::pair<std::string, Session>>> command_panel::chosen_targets() {
  std::vector<std::pair<std::string, Session>> targets;
  const wxString chosen = target->GetValue();
  if (chosen == kAllSessions || chosen == kCheckedSessions) {
    const std::vector<std::string> checked =
        chosen == kCheckedSessions ? workspace_->checked_hosts() : std::vector<std::string>{};
    for (const auto& row : workspace_->connections->sessions())
      if (chosen == kAllSessions || std::find(checked.begin(), checked.end(), row.host) != checked.end())
        targets.emplace_back(row.host, row.session);
    if (targets.empty() && chosen == kCheckedSessions) {
      kit::mMessageBox(from_utf8(kNoneChecked));
      return std::nullopt;
    }
  } else if (Session current = app::globals.cur_conn.get()) {
    targets.emplace_back(current->host.get(), std::move(current));
  }
  if (targets.empty()) return std::nullopt;
  return targets;
}

wxFrame* command_panel::collect() {
  if (workspace_->connections->empty()) return nullptr;
  std::string command = to_utf8(editor->GetText());
  std::erase(command, '\r');
  if (app::trim(command).empty()) return nullptr;
  auto targets = chosen_targets();
  if (!targets) return nullptr;
  CollectOptions options;
  options.threads = static_cast<std::size_t>(std::max(1, app::globals.max_thread.load()));
  auto* frame = new collect_frame(wxGetTopLevelParent(this), std::move(*targets), command, options);
  frame->Show();
  return frame;
}

void command_panel::send_done() {
  if (--sends_running_ <= 0) {
    sends_running_ = 0;
    bt_send->Enable();
  }
}

kit::mFocusButton* command_panel::add_button(const std::string& name) {
  auto* button = new kit::mFocusButton(shelf, from_utf8(name), wxDefaultSize, kit::get_image("cmd"), *wxWHITE);
  button->Bind(wxEVT_BUTTON, [this, button](wxCommandEvent&) {
    for (const auto& [n, b] : cmd_bt_dict)
      if (b == button) return on_cmd_click(n);
  });
  button->SetPopupMenu({wxString::FromUTF8("编辑"), wxString::FromUTF8("删除")}, [this](wxCommandEvent& event) {
    auto* menu = dynamic_cast<wxMenu*>(event.GetEventObject());
    if (!menu) return;
    // After the menu has closed: the item may destroy the very button whose menu this is.
    CallAfter([this, item = menu->GetLabelText(event.GetId())] { on_cmd_menu(item); });
  });
  shelf->GetSizer()->Add(button, 0, wxRIGHT | wxBOTTOM, 5);
  cmd_bt_dict[name] = button;
  return button;
}

void command_panel::relayout_shelf() {
  shelf->Layout();
  shelf_pane->Layout();
}

void command_panel::set_cmd_on_sel(const wxString& label) {
  // The label is the name as the button shows it; the dictionary knows the name itself.
  for (const auto& [name, button] : cmd_bt_dict)
    if (button->GetLabel() == label) {
      cmd_on_sel = name;
      return;
    }
  cmd_on_sel = to_utf8(label);
}

void command_panel::on_cmd_click(const std::string& name) {
  if (const auto text = store_.read(name)) editor->SetText(from_utf8(*text));
}

void command_panel::show_added(const std::string& name) {
  // One button per command, as the shelf shows it when the program starts again.
  if (!cmd_bt_dict.contains(name)) add_button(name);
  relayout_shelf();
}

void command_panel::on_save() {
  add_cmd_dlg dlg(this, "", editor->GetText());
  if (dlg.ShowModal() != wxID_OK) return;
  const std::string name = to_utf8(dlg.name->GetValue());
  if (const auto refused = store_.save(name, to_utf8(dlg.cmd->GetText()))) return show_refusal(*refused);
  show_added(name);
}

void command_panel::on_add() {
  add_cmd_dlg dlg(this);
  if (dlg.ShowModal() != wxID_OK) return;
  const std::string name = to_utf8(dlg.name->GetValue());
  if (const auto refused = store_.add(name, to_utf8(dlg.cmd->GetText()))) return show_refusal(*refused);
  show_added(name);
}

void command_panel::on_cmd_menu(const wxString& item) {
  const std::string name = cmd_on_sel;
  if (!cmd_bt_dict.contains(name)) return;
  if (item == wxString::FromUTF8("编辑"))
    on_edit(name);
  else if (item == wxString::FromUTF8("删除"))
    on_delete(name);
}

void command_panel::on_edit(const std::string& name) {
  add_cmd_dlg dlg(this, from_utf8(name), from_utf8(store_.read(name).value_or("")));
  if (dlg.ShowModal() != wxID_OK) return;
  const std::string new_name = to_utf8(dlg.name->GetValue());
  // A refused name (empty, unusable, or another command's) leaves file and button as they were.
  if (const auto refused = store_.edit(name, new_name, to_utf8(dlg.cmd->GetText()))) return show_refusal(*refused);
  kit::mFocusButton* button = cmd_bt_dict.at(name);
  cmd_bt_dict.erase(name);
  cmd_bt_dict[new_name] = button;
  button->SetLabel(from_utf8(new_name));
  button->SetSize(button->GetBestSize());
  button->SetMinSize(button->GetBestSize());
  cmd_on_sel = new_name;
  relayout_shelf();
}

void command_panel::on_delete(const std::string& name) {
  kit::mWarnDlg warn(wxString::Format(wxString::FromUTF8("确认删除命令：%s"), from_utf8(name)));
  if (warn.ShowModal() != wxID_OK) return;
  if (const auto refused = store_.remove(name)) return show_refusal(*refused);
  cmd_bt_dict.at(name)->Destroy();
  cmd_bt_dict.erase(name);
  relayout_shelf();
}

}  // namespace harbix::workspace::ui
