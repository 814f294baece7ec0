#include "workspace/ui/ssh_panel.h"

#include <thread>

#include <wx/artprov.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/weakref.h>
#include <wx/webview.h>

#include "app/globals.h"
#include "app/logging.h"
#include "kit/Images.h"
#include "kit/dialogs.h"
#include "kit/look.h"
#include "kit/mBitmapButton.h"
#include "kit/mButton.h"
#include "kit/mGauge.h"
#include "kit/mHyperTreeList.h"
#include "kit/mInput.h"
#include "monitor/ui/IPMIDialog.h"
#include "ssh/ssh_client.h"
#include "workspace/quick_connect.h"
#include "workspace/terminal_look.h"
#include "workspace/terminal_url.h"
#include "workspace/ui/auiNotebook.h"
#include "workspace/ui/scp_panel.h"
#include "workspace/ui/sshclient_list.h"
#include "workspace/ui/system_moniter.h"

namespace harbix::workspace::ui {

namespace {

// Made at each use: the program sets its UTF-8 character type only once it runs.
wxString new_tab_caption() { return wxString::FromUTF8("新标签页"); }
enum BallImage { green_ball = 0, red_ball = 1, yellow_ball = 2 };

int image_of(Ball ball) {
  switch (ball) {
    case Ball::green: return green_ball;
    case Ball::red: return red_ball;
    case Ball::yellow: break;
  }
  return yellow_ball;
}

wxString from_utf8(std::string_view text) { return wxString::FromUTF8(text.data(), text.size()); }
std::string to_utf8(const wxString& text) { return std::string(text.utf8_str()); }

// A session's gauge in the tree: transfers write percentages from their own threads; the
// bar changes on the GUI thread, and not at all once the panel is gone.
class TreeGauge : public ssh::Gauge {
 public:
  TreeGauge(kit::mGauge* gauge, kit::WindowLife::Poster post) : gauge_(gauge), post_(std::move(post)) {}
  void SetValue(int percent) override {
    wxWeakRef<kit::mGauge> gauge(gauge_);
    post_([gauge, percent] {
      if (gauge) gauge->SetValue(percent);
    });
  }

 private:
  kit::mGauge* gauge_;
  kit::WindowLife::Poster post_;
};

}  // namespace

wxWindow* make_saved_session_list(ssh_panel* panel, wxWindow* parent) {
  wxWeakRef<wxWindow> page(parent);
  return new sshclient_list(parent, panel->session_store(), [panel, page](const std::string& name) {
    // Connecting deletes the page that holds the list: not while the list's handler runs. A
    // call queued on the panel is dropped with it.
    panel->CallAfter([panel, page, name] {
      if (!page) return;
      const int index = panel->notebook->GetPageIndex(page.get());
      if (index != wxNOT_FOUND) panel->notebook->SetSelection(static_cast<size_t>(index));
      panel->connect_saved(name);
    });
  });
}

ssh_panel::ssh_panel(wxWindow* parent, Options options)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTAB_TRAVERSAL),
      options_(std::move(options)),
      store_(options_.sessions_folder, options_.template_file) {
  SetBackgroundColour(kit::bgcolor());
  // The workspace owns the registry from here on.
  app::globals.multi_ssh_conn.clear();
  install_session_logs();

  splitter = new wxSplitterWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_LIVE_UPDATE | wxSP_3DSASH);
  splitter->SetMinimumPaneSize(50);
  left = new wxPanel(splitter);
  left->SetBackgroundColour(kit::bgcolor());
  right = new wxPanel(splitter);
  right->SetBackgroundColour(kit::bgcolor());

  // The batch-connect form.
  panel_multi_ssh = new wxPanel(left, wxID_ANY, wxDefaultPosition, wxSize(231, -1));
  panel_multi_ssh->SetBackgroundColour(kit::bgcolor());
  auto* header = new wxStaticText(panel_multi_ssh, wxID_ANY, "批量连接", wxDefaultPosition, wxSize(-1, 25),
                                  wxALIGN_CENTER_HORIZONTAL | wxST_NO_AUTORESIZE);
  header->SetFont(wxFont(12, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, "微软雅黑"));
  header->SetBackgroundColour(wxColour("#95a5a6"));
  header->SetForegroundColour(*wxWHITE);
  const wxSize label(60, 25);
  in_count = new kit::mInput(panel_multi_ssh, wxID_ANY, "数量", "2", label);
  in_host = new kit::mInput(panel_multi_ssh, wxID_ANY, "起始IP", "172.31.13.240", label);
  in_port = new kit::mInput(panel_multi_ssh, wxID_ANY, "端口", "22", label);
  in_user = new kit::mInput(panel_multi_ssh, wxID_ANY, "用户名", "root", label);
  in_password = new kit::mInput(panel_multi_ssh, wxID_ANY, "密码", "", label, wxDefaultSize, 12, "#95a5a6", true);
  auto* auth_label = new wxStaticText(panel_multi_ssh, wxID_ANY, "认证", wxDefaultPosition, label,
                                      wxALIGN_CENTER_HORIZONTAL | wxST_NO_AUTORESIZE);
  auth_label->SetFont(in_user->st->GetFont());
  auth_label->SetBackgroundColour(in_user->st->GetBackgroundColour());
  auth_label->SetForegroundColour(in_user->st->GetForegroundColour());
  ch_auth = new wxChoice(panel_multi_ssh, wxID_ANY);
  ch_auth->SetName("auth");
  for (std::string_view choice : kAuthChoices) ch_auth->Append(from_utf8(std::string(choice)));
  ch_auth->SetSelection(0);
  auto* auth_row = new wxBoxSizer(wxHORIZONTAL);
  auth_row->Add(auth_label, 0, wxALIGN_CENTER_VERTICAL);
  auth_row->Add(ch_auth, 1, wxALIGN_CENTER_VERTICAL);
  in_key = new kit::mInput(panel_multi_ssh, wxID_ANY, "私钥", "", label);
  in_key->tc->SetName("key_file");
  bt_key = new wxButton(panel_multi_ssh, wxID_ANY, "...", wxDefaultPosition, wxSize(30, 25), wxBU_EXACTFIT);
  in_key->Add(bt_key, 0, wxALIGN_CENTER_VERTICAL);
  cb_save = new wxCheckBox(panel_multi_ssh, wxID_ANY, "保存登录信息");
  in_name = new kit::mInput(panel_multi_ssh, wxID_ANY, "名称", "", label);
  in_desc = new kit::mInput(panel_multi_ssh, wxID_ANY, "描述", "", label);
  in_name->Disable();
  in_desc->Disable();
  bt_connect = new kit::mButton(panel_multi_ssh, "连接", "deepgreen", wxSize(-1, 25));
  bt_connect->SetFont(wxFont(12, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false,
                             bt_connect->GetFont().GetFaceName()));
  cb_compat = new wxCheckBox(panel_multi_ssh, wxID_ANY, "兼容模式(支持win7)");
  auto* form = new wxBoxSizer(wxVERTICAL);
  form->Add(header, 0, wxEXPAND);
  for (kit::mInput* input : {in_count, in_host, in_port, in_user}) form->Add(input, 0, wxEXPAND | wxTOP, 5);
  form->Add(auth_row, 0, wxEXPAND | wxTOP, 5);
  form->Add(in_key, 0, wxEXPAND | wxTOP, 5);
  form->Add(in_password, 0, wxEXPAND | wxTOP, 5);
  form->Add(cb_save, 0, wxTOP | wxLEFT, 5);
  for (kit::mInput* input : {in_name, in_desc}) form->Add(input, 0, wxEXPAND | wxTOP, 5);
  form->Add(bt_connect, 0, wxEXPAND | wxTOP, 8);
  form->Add(cb_compat, 0, wxTOP | wxLEFT, 5);
  panel_multi_ssh->SetSizer(form);

  // The file browser above the session tree, shown once something is connected.
  splitter_left = new wxSplitterWindow(left, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_LIVE_UPDATE | wxSP_3DSASH);
  splitter_left->SetSashGravity(0.5);
  splitter_left->SetMinimumPaneSize(50);
  scp = new scp_panel(splitter_left, this);
  file_browser = scp;
  tree_panel = new wxPanel(splitter_left, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_THEME);
  tree_panel->SetBackgroundColour(*wxWHITE);
  tree = new kit::mHyperTreeList(tree_panel, {"主机", "任务"});
  // The host column makes room for the row's check box beside the ball.
  tree->setColumnWidth({138, 85});
  tree->SetBackgroundColour(*wxWHITE);
  tree->setImageList({kit::get_image("greenball"), kit::get_image("redball"), kit::get_image("yellowball")});
  const wxFont count_font(11, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, "微软雅黑");
  online_label = new wxStaticText(tree_panel, wxID_ANY, "在线数：");
  online_label->SetFont(count_font);
  online_count = new wxStaticText(tree_panel, wxID_ANY, "0");
  online_count->SetFont(count_font);
  auto* bt_refresh = new kit::mBitmapButton(tree_panel, "refresh", "刷新");
  auto* bt_close_all = new kit::mBitmapButton(tree_panel, "disconnect", "全部断开");
  auto* count_row = new wxBoxSizer(wxHORIZONTAL);
  count_row->Add(online_label, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 5);
  count_row->Add(online_count, 0, wxALIGN_CENTER_VERTICAL);
  count_row->AddStretchSpacer();
  count_row->Add(bt_refresh, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
  count_row->Add(bt_close_all, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
  auto* tree_column = new wxBoxSizer(wxVERTICAL);
  tree_column->Add(tree, 1, wxEXPAND);
  tree_column->Add(count_row, 0, wxEXPAND | wxTOP | wxBOTTOM, 3);
  tree_panel->SetSizer(tree_column);
  splitter_left->SplitHorizontally(file_browser, tree_panel);
  splitter_left->Hide();

  auto* left_column = new wxBoxSizer(wxVERTICAL);
  left_column->Add(panel_multi_ssh, 0, wxEXPAND);
  left_column->Add(splitter_left, 1, wxEXPAND);
  left->SetSizer(left_column);

  // The terminal notebook and the command panel.
  notebook = new auiNotebook(right);
  notebook->addTabButtons(AUI_BUTTON_ADD, wxLEFT,
                          wxArtProvider::GetBitmapBundle(wxART_PLUS, wxART_TOOLBAR, wxSize(20, 20)),
                          [this](wxAuiTabCtrl* area) { add_default_page(area); });
  notebook->set_tab_menu({"复制", "关闭其他", "重命名", "记录日志", "GBK编码"}, [this](int item) {
    const int selected = notebook->GetSelection();
    if (selected < 0) return;
    wxWindow* page = notebook->GetPage(static_cast<size_t>(selected));
    if (item == 2) return rename_page(static_cast<size_t>(selected));
    if (item == 3) return toggle_log(dynamic_cast<TerminalPage*>(page));
    if (item == 4) return toggle_gbk(dynamic_cast<TerminalPage*>(page));
    if (item == 0) {
      if (const Session session = page_session(page))
        add_shell_page(session, get_copy_increate_label(from_utf8(session->host.get())));
      return;
    }
    notebook->Freeze();
    for (size_t i = notebook->GetPageCount(); i-- > 0;) {
      if (notebook->GetPage(i) == page) continue;
      const wxString text = page_label(i);
      notebook->DeletePage(i);
      deletePageData(text);
    }
    notebook->Thaw();
  });
  notebook->set_tab_menu_checks([this](int item) {
    const TerminalPage* page = get_cur_page();
    if (item == 3) return logging(page) ? 1 : 0;
    if (item == 4) return page && page->conn && encoding_of(page->conn->host.get()) == "gbk" ? 1 : 0;
    return -1;
  });
  notebook->Bind(wxEVT_AUINOTEBOOK_PAGE_CLOSE, &ssh_panel::on_page_close, this);
  notebook->Bind(wxEVT_AUINOTEBOOK_PAGE_CHANGED, &ssh_panel::on_page_changed, this);
  auto* right_column = new wxBoxSizer(wxVERTICAL);
  right_column->Add(notebook, 1, wxEXPAND);
  if (options_.make_command_panel) {
    command_panel = options_.make_command_panel(this);
    if (command_panel) right_column->Add(command_panel, 0, wxEXPAND);
  }
  right->SetSizer(right_column);

  splitter->SplitVertically(left, right, 231);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(splitter, 1, wxEXPAND);
  SetSizer(sizer);

  connections = std::make_shared<Connections>(life_.poster(), events());
  set_form_values(read_template(options_.template_file));
  add_default_page();

  cb_save->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
    in_name->Enable(cb_save->GetValue());
    in_desc->Enable(cb_save->GetValue());
  });
  ch_auth->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { show_auth_fields(); });
  bt_key->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    wxFileDialog pick(this, "选择私钥文件", wxEmptyString, wxEmptyString, "*", wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (pick.ShowModal() == wxID_OK) in_key->SetValue(pick.GetPath());
  });
  bt_connect->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    const ConnectInfo info = form_values();
    start_connect(info);
    if (cb_save->GetValue() && !info.name.empty()) {
      save_config_file(info);
      cb_save->SetValue(false);
      in_name->Disable();
      in_desc->Disable();
    }
  });
  bt_refresh->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { refresh(); });
  bt_close_all->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { close_all_ssh(); });
  tree->Bind(wxEVT_DATAVIEW_ITEM_CONTEXT_MENU, [this](wxDataViewEvent& event) {
    if (event.GetItem().IsOk()) on_tree_menu(tree->node_of(event.GetItem()));
  });
  tree->Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, [this](wxDataViewEvent& event) {
    if (!event.GetItem().IsOk()) return;
    link_selected = to_utf8(tree->GetItemText(tree->node_of(event.GetItem())));
    console(link_selected, false);
  });
  tree->Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, [this](wxDataViewEvent& event) {
    if (event.GetItem().IsOk()) link_selected = to_utf8(tree->GetItemText(tree->node_of(event.GetItem())));
  });
}

ssh_panel::~ssh_panel() = default;

Connections::Events ssh_panel::events() {
  Connections::Events e;
  e.rows_added = [this](const std::vector<Connections::Row>& rows) { add_rows(rows); };
  e.ball = [this](const std::string& host, Ball ball) { show_ball(host, ball); };
  e.task = [this](const std::string& host, std::string_view task) {
    if (auto found = gauges.find(host); found != gauges.end()) found->second->SetLeftString(from_utf8(task));
  };
  e.online = [this](int online) {
    online_count->SetLabel(wxString::Format("%d", online));
    tree_panel->Layout();
  };
  e.batch_done = [this](const Session& current) {
    if (!current) return;
    if (shellpage_dic.empty()) DeleteAllPages(false);
    if (!shellpage_dic.contains(current->host.get())) add_shell_page(current);
  };
  e.quick_connected = [this](const Session& session) {
    if (!shellpage_dic.contains(session->host.get())) add_shell_page(session);
  };
  e.closed_all = [this] { on_closed_all(); };
  e.notice = [](const std::string& text) { kit::mErrorDlg(from_utf8(text)); };
  // The session came back: every web terminal of it that shows the lost state logs in again
  // on its own terminal (the page's scrollback stays).
  e.reconnected = [this](const std::string&, const Session& session) {
    for (size_t i = 0; i < notebook->GetPageCount(); ++i) {
      auto* page = dynamic_cast<shell_panel*>(notebook->GetPage(i));
      if (page && page->conn == session && page->web)
        page->web->RunScript("window.velnorReconnect && window.velnorReconnect()");
    }
  };
  return e;
}

void ssh_panel::show_ball(const std::string& host, Ball ball) {
  if (auto found = treeNode_dict.find(host); found != treeNode_dict.end())
    tree->SetItemImage(found->second, image_of(ball));
}

std::vector<std::string> ssh_panel::checked_hosts() const {
  std::vector<std::string> hosts;
  if (!tree->root) return hosts;
  for (const kit::CellNode* node : tree->checked_rows()) hosts.push_back(to_utf8(node->text(0)));
  return hosts;
}

void ssh_panel::add_rows(const std::vector<Connections::Row>& rows) {
  if (!tree->root) tree->root = tree->AddRoot("连接列表");
  for (const auto& row : rows) {
    auto* gauge = new kit::mGauge(tree, wxSize(80, 18), 100, *wxWHITE, wxColour(230, 230, 230),
                                  wxColour(96, 96, 96), *wxWHITE);
    gauge->Hide();
    // The check box picks the hosts of "勾选会话" in the command panel.
    kit::CellNode* node = tree->addItem({from_utf8(row.host), gauge}, nullptr, true);
    treeNode_dict[row.host] = node;
    gauges[row.host] = gauge;
    row.session->gauge = std::make_shared<TreeGauge>(gauge, life_.poster());
  }
  connect_ui(true);
}

void ssh_panel::connect_ui(bool connected) {
  Freeze();
  panel_multi_ssh->Show(!connected);
  splitter_left->Show(connected);
  left->Layout();
  Thaw();
}

void ssh_panel::on_closed_all() {
  // Each page deleted selects another, whose closed session neither the browser nor
  // "当前会话" may follow; the browser is cleared once the pages are gone.
  closing_all_ = true;
  DeleteAllPages(true);
  closing_all_ = false;
  scp->clear();
  shellpage_dic.clear();
  treeNode_dict.clear();
  gauges.clear();
  if (tree->root) tree->DeleteChildren(tree->root);
  online_count->SetLabel("0");
  connect_ui(false);
  Layout();
}

ConnectInfo ssh_panel::form_values() const {
  ConnectInfo info{to_utf8(in_count->GetValue()), to_utf8(in_host->GetValue()),     to_utf8(in_port->GetValue()),
                   to_utf8(in_user->GetValue()),  to_utf8(in_password->GetValue()), to_utf8(in_name->GetValue()),
                   to_utf8(in_desc->GetValue())};
  info.auth = auth_word_of_choice(ch_auth->GetSelection());
  if (info.auth != "password") {
    // The field holds the key's passphrase (or nothing, for the agent).
    info.passphrase = info.auth == "key" ? info.password : std::string();
    info.password.clear();
    info.key_file = to_utf8(in_key->GetValue());
  }
  return info;
}

// "私钥" shows the key file and takes the passphrase in the password field; "SSH代理" needs
// neither.
void ssh_panel::show_auth_fields() {
  const int choice = ch_auth->GetSelection();
  choice == 1 ? in_key->Show() : in_key->Hide();
  bt_key->Show(choice == 1);
  in_password->st->SetLabel(choice == 1 ? "口令" : "密码");
  in_password->Enable(choice != 2);
  panel_multi_ssh->Layout();
}

void ssh_panel::set_form_values(const ConnectInfo& info) {
  in_count->SetValue(from_utf8(info.count));
  in_host->SetValue(from_utf8(info.host));
  in_port->SetValue(from_utf8(info.port));
  in_user->SetValue(from_utf8(info.user));
  ch_auth->SetSelection(auth_choice_index(info.auth));
  in_key->SetValue(from_utf8(info.key_file));
  in_password->SetValue(from_utf8(info.auth == "key" ? info.passphrase : info.password));
  show_auth_fields();
}

void ssh_panel::save_template() {
  ConnectInfo form = form_values();
  try {
    write_template(form, options_.template_file);
  } catch (const std::exception& e) {
    // The window is closing: only the error log can tell.
    app::logger()->error("template.ini cannot be written: {}", e.what());
  }
}

void ssh_panel::start_connect(const ConnectInfo& info) { connections->start_connect(info); }

namespace {

// What the form shows for a quick connect of `conn`.
ConnectInfo shown_of(const ssh::sshClient& conn) {
  ConnectInfo shown{"1", conn.host.get(), conn.port.text(), conn.username.get(), conn.password.get(), "", ""};
  shown.auth = std::string(ssh::auth_method_word(conn.auth.get()));
  shown.key_file = conn.key_file.get();
  shown.passphrase = conn.passphrase.get();
  return shown;
}

}  // namespace

void ssh_panel::add_session(const Session& conn) {
  const ConnectInfo shown = shown_of(*conn);
  life_.post([this, shown] { show_quick_form(shown); });
  connections->add_session(conn);
}

void ssh_panel::show_quick_form(const ConnectInfo& shown) {
  set_form_values(shown);
  in_count->SetValue("1");
}

std::optional<ConnectInfo> ssh_panel::read_ssh_config(const std::string& name) { return store_.read(name); }

void ssh_panel::save_config_file(const ConnectInfo& info) {
  if (const auto refused = store_.save(info)) kit::mMessageBox(from_utf8(*refused));
}

void ssh_panel::connect_saved(const std::string& name) {
  const auto info = read_ssh_config(name);
  if (!info) return;
  set_form_values(*info);
  const int selected = notebook->GetSelection();
  if (selected >= 0) {
    const wxString label = page_label(static_cast<size_t>(selected));
    notebook->DeletePage(static_cast<size_t>(selected));
    deletePageData(label);
  }
  // A batch whose hosts are all registered does nothing: the notebook keeps a page.
  if (notebook->GetPageCount() == 0) add_default_page();
  start_connect(*info);
}

Session ssh_panel::page_session(wxWindow* page) const {
  auto* terminal = dynamic_cast<TerminalPage*>(page);
  return terminal ? terminal->conn : nullptr;
}

void ssh_panel::add_shell_page(const Session& conn, const wxString& label) {
  if (!conn) return;
  const std::string host = conn->host.get();
  const std::string url = with_encoding(
      terminal_url(host, conn->port.text(), conn->username.get(), conn->password.get()), encoding_of(host));
  TerminalPage* page = nullptr;
  wxString caption = label;
  if (label.empty()) {
    if (cb_compat->GetValue())
      page = new shell_panel_old(notebook, conn);
    else
      page = new shell_panel(notebook, conn, from_utf8(url), options_.web_backend);
    shellpage_dic[host] = page;
    caption = from_utf8(host);
  } else {
    if (cb_compat->GetValue()) {
      kit::mMessageBox("兼容模式不支持重复会话");
      return;
    }
    page = new CopyPage(notebook, conn, from_utf8(url), options_.web_backend);
  }
  scp->init_file_tree(conn);
  add_page(page, caption);
}

void ssh_panel::add_page(TerminalPage* page, const wxString& label) {
  ++notebook->page_count;
  page->label = label;
  notebook->AddPage(page, label, true);
  show_recording(page);
  notebook->equip_tab_areas();
}

wxString ssh_panel::get_copy_increate_label(const wxString& host) {
  std::vector<std::string> labels;
  for (size_t i = 0; i < notebook->GetPageCount(); ++i) labels.push_back(to_utf8(page_label(i)));
  return from_utf8(copy_label(to_utf8(host), labels));
}

void ssh_panel::add_default_page(wxAuiTabCtrl* tabctrl) {
  notebook->Freeze();
  auto* page = new DeafaultPage(
      notebook, [this](DeafaultPage* p, const wxString& host, int type) { on_quick_connect(p, host, type); },
      [this](wxWindow* parent) -> wxWindow* {
        return options_.make_session_list ? options_.make_session_list(this, parent) : nullptr;
      });
  ++notebook->page_count;
  if (tabctrl)
    notebook->add_page_to(tabctrl, page, new_tab_caption());
  else
    notebook->AddPage(page, new_tab_caption(), true);
  notebook->Thaw();
  notebook->equip_tab_areas();
}

void ssh_panel::DeleteAllPages(bool default_page) {
  notebook->Freeze();
  while (notebook->GetPageCount() > 0) {
    const wxString label = page_label(0);
    notebook->DeletePage(0);
    deletePageData(label);
  }
  notebook->page_count = 0;
  notebook->Thaw();
  if (default_page) add_default_page();
}

void ssh_panel::deletePageData(const wxString& label) {
  const std::string host = to_utf8(label);
  if (!app::globals.multi_ssh_conn.contains(host)) return;
  ssh::release_console(app::globals.multi_ssh_conn, host);
  shellpage_dic.erase(host);
}

void ssh_panel::delete_console_page(const wxString& host_text) {
  const std::string host = to_utf8(host_text);
  const auto found = shellpage_dic.find(host);
  if (found == shellpage_dic.end()) return;
  const int index = notebook->GetPageIndex(found->second);
  shellpage_dic.erase(found);
  ssh::release_console(app::globals.multi_ssh_conn, host);
  if (index != wxNOT_FOUND) notebook->DeletePage(static_cast<size_t>(index));
  // The notebook's add button lives in its tab strips: never leave it without a page.
  if (notebook->GetPageCount() == 0) add_default_page();
}

TerminalPage* ssh_panel::get_cur_page() {
  const int selected = notebook->GetSelection();
  return selected < 0 ? nullptr : dynamic_cast<TerminalPage*>(notebook->GetPage(static_cast<size_t>(selected)));
}

void ssh_panel::on_page_close(wxAuiNotebookEvent& event) {
  const int index = event.GetSelection();
  if (index >= 0) {
    deletePageData(page_label(static_cast<size_t>(index)));
    // The notebook reports the closing before it removes the page.
    if (notebook->page_count <= 1) add_default_page();
  }
  event.Skip();
}

void ssh_panel::on_page_changed(wxAuiNotebookEvent& event) {
  event.Skip();
  const int selected = notebook->GetSelection();
  if (selected < 0 || closing_all_) return;
  if (const Session session = page_session(notebook->GetPage(static_cast<size_t>(selected)))) {
    app::globals.cur_conn = session;
    if (session != scp->conn) scp->switch_session(session);
  }
}

void ssh_panel::toggle_split() {
  const size_t n = notebook->GetPageCount();
  notebook->Freeze();
  if (!is_split) {
    if (n < 4) {
      if (n > 1) notebook->Split(1, wxRIGHT);
      if (n > 2) notebook->Split(2, wxBOTTOM);
    } else {
      notebook->Split(n - 3, wxRIGHT);
      notebook->Split(n - 2, wxBOTTOM);
      notebook->move_page(notebook->GetPage(n - 1), notebook->area_of(notebook->GetPage(n - 2)));
    }
  } else {
    notebook->merge_tab_areas();
  }
  notebook->Thaw();
  is_split = !is_split;
}

void ssh_panel::toggle_shell_only() {
  Freeze();
  if (!isShellOnly) {
    splitter->Unsplit(left);
    if (command_panel) command_panel->Hide();
  } else {
    splitter->SplitVertically(left, right, 231);
    if (command_panel) command_panel->Show();
  }
  isShellOnly = !isShellOnly;
  right->Layout();
  Thaw();
}

void ssh_panel::open_transfer() {
  if (options_.open_transfer && scp->conn) options_.open_transfer(this, scp->conn);
}

void ssh_panel::open_monitor() {
  TerminalPage* page = get_cur_page();
  if (!page || !page->conn) return;
  if (options_.open_monitor) {
    options_.open_monitor(this, page->conn);
    return;
  }
  if (auto* monitor = system_moniter::create(this, wxString::FromUTF8(page->conn->host.get()), page->conn)) {
    monitor->Show();
    monitor->Raise();
  }
}

void ssh_panel::open_ipmi() {
  // The browser's session, not cur_conn: every login of a running batch changes that.
  const Session conn = scp->conn;
  if (!conn) return;
  if (options_.open_ipmi) {
    options_.open_ipmi(this, conn);
    return;
  }
  monitor::ui::IPMIDialog dialog(this, conn);
  dialog.ShowModal();
}

void ssh_panel::on_tree_menu(kit::CellNode* node) {
  if (!node) return;
  link_selected = to_utf8(tree->GetItemText(node));
  enum { id_console = wxID_HIGHEST + 1, id_reconnect, id_disconnect, id_delete };
  wxMenu menu;
  auto item = [&](int id, const wxString& text, const wxBitmap& bitmap) {
    auto* entry = new wxMenuItem(&menu, id, text);
    if (bitmap.IsOk()) entry->SetBitmap(bitmap);
    menu.Append(entry);
  };
  item(id_console, "控制台", kit::get_image("ssh_console"));
  item(id_reconnect, "重连", kit::get_image("reconnect"));
  item(id_disconnect, "断开", kit::get_image("disconnect"));
  item(id_delete, "删除", wxArtProvider::GetBitmap(wxART_DELETE, wxART_MENU, wxSize(16, 16)));
  const std::string host = link_selected;
  menu.Bind(wxEVT_MENU, [this, host](wxCommandEvent& event) {
    switch (event.GetId()) {
      case id_console: console(host, true); break;
      case id_reconnect: reconnect(host); break;
      case id_disconnect: disconnect(host); break;
      case id_delete: remove(host); break;
      default: break;
    }
  });
  PopupMenu(&menu);
}

void ssh_panel::console(const std::string& host, bool from_menu) {
  const Session session = app::globals.multi_ssh_conn.find(host);
  if (!session) return;
  if (!connections->alive(host, from_menu)) {
    if (from_menu)
      kit::mErrorDlg("连接状态异常！");
    else
      kit::mMessageBox("连接状态异常！");
    return;
  }
  if (shellpage_dic.contains(host))
    add_shell_page(session, get_copy_increate_label(from_utf8(host)));
  else
    add_shell_page(session);
}

void ssh_panel::disconnect(const std::string& host) {
  if (connections->disconnect(host) == Connections::Disconnect::disconnected && shellpage_dic.contains(host))
    delete_console_page(from_utf8(host));
}

void ssh_panel::remove(const std::string& host) {
  if (const auto refused = connections->remove(host)) {
    kit::mErrorDlg(from_utf8(*refused));
    return;
  }
  const auto node = treeNode_dict.find(host);
  if (node == treeNode_dict.end()) return;
  tree->Delete(node->second);
  treeNode_dict.erase(node);
  gauges.erase(host);
  if (shellpage_dic.contains(host)) delete_console_page(from_utf8(host));
}

void ssh_panel::on_quick_connect(DeafaultPage* page, const wxString& host_text, int type) {
  const std::string host = to_utf8(host_text);
  if (host.empty() || app::globals.multi_ssh_conn.contains(host)) return;
  if (type < 0 || static_cast<std::size_t>(type) >= kQuickHostTypes.size()) return;
  const auto login = quick_login(kQuickHostTypes[static_cast<std::size_t>(type)]);
  if (!login) return;
  page->set_busy(true);
  const std::string& user = login->user;
  const std::string& password = login->password;
  const std::string& port = login->port;
  // A port that is not a number fails the login with its own message.
  auto conn = std::make_shared<ssh::sshClient>(host, ssh::Port(port), user, password);
  ConnectInfo chosen;
  chosen.auth = auth_word_of_choice(page->auth_type->GetSelection());
  if (chosen.auth == "key") {
    // The batch form's key, and its passphrase when one was typed there.
    chosen.key_file = to_utf8(in_key->GetValue());
    chosen.passphrase = ch_auth->GetSelection() == 1 ? to_utf8(in_password->GetValue()) : std::string();
  }
  set_login(*conn, chosen);
  if (chosen.auth != "password") conn->password = std::string();
  wxWeakRef<DeafaultPage> weak_page(page);
  auto post = life_.poster();
  const ConnectInfo shown = shown_of(*conn);
  // The thread holds the connections and the poster, never the panel itself: calls it posts
  // run only while the panel exists.
  std::thread([this, conn, weak_page, post, shown, keep = connections] {
    post([this, shown] { show_quick_form(shown); });
    try {
      keep->add_session(conn);
      post([this, weak_page] {
        if (!weak_page) return;
        const int index = notebook->GetPageIndex(weak_page.get());
        if (index != wxNOT_FOUND) notebook->DeletePage(static_cast<size_t>(index));
      });
    } catch (const std::exception& e) {
      const wxString error = from_utf8(e.what());
      post([this, weak_page, error] {
        if (weak_page) weak_page->set_busy(false);
        kit::mMessageBox(error, "信息");
      });
    }
  }).detach();
}

}  // namespace harbix::workspace::ui
