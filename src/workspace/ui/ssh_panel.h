#pragma once
// The SSH workspace: the batch-connect form, the session tree with its balls, gauges and
// online count (left), and the terminal notebook with the command panel below it (right).
// The connection rules live in workspace::Connections; this panel draws what it reports and
// runs the notebook. GUI thread only.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <wx/aui/auibook.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/panel.h>
#include <wx/splitter.h>
#include <wx/stattext.h>

#include "kit/gui_post.h"
#include "workspace/connect_info.h"
#include "workspace/connections.h"
#include "workspace/session_store.h"
#include "workspace/ui/pages.h"

namespace harbix::kit {
class mButton;
class mGauge;
class mHyperTreeList;
class mInput;
struct CellNode;
}  // namespace harbix::kit

namespace harbix::workspace::ui {

class auiNotebook;
class scp_panel;
class ssh_panel;

// The saved-session list a default page shows unless the options say otherwise: the
// workspace's session files, and activation connects the row as a batch.
wxWindow* make_saved_session_list(ssh_panel* panel, wxWindow* parent);
// The command panel under the notebook (command_panel.cpp).
wxWindow* default_command_panel(ssh_panel* panel);
// Every shell a session opens gets a log while the setting "记录所有会话日志" is on (tab_tools.cpp).
void install_session_logs();

class ssh_panel : public wxPanel {
 public:
  struct Options {
    wxString web_backend;                       // the main window's choice
    std::filesystem::path template_file = "template.ini";
    std::filesystem::path sessions_folder = "data/sshclient";
    // The command panel under the notebook (a hook returning null leaves it out).
    std::function<wxWindow*(ssh_panel* panel)> make_command_panel = default_command_panel;
    // The saved-session list of a default page.
    std::function<wxWindow*(ssh_panel* panel, wxWindow* parent)> make_session_list = make_saved_session_list;
    // Opens the transfer window, the monitor and the IPMI dialog (later subsystems).
    std::function<void(ssh_panel* panel, const Session& session)> open_transfer, open_monitor, open_ipmi;
  };

  ssh_panel(wxWindow* parent, Options options);
  ~ssh_panel() override;

  // The form and the tree.
  void start_connect(const ConnectInfo& info);
  // From a quick connect's own thread: logs in and shows the session; throws its error.
  void add_session(const Session& conn);
  std::optional<ConnectInfo> read_ssh_config(const std::string& name);
  void save_config_file(const ConnectInfo& info);
  void change_online_count(std::optional<int> n = std::nullopt) { connections->change_online_count(n); }
  void close_all_ssh() { connections->close_all(); }
  void setTreeYellow() { connections->set_all_yellow(); }
  // The form's seven values.
  ConnectInfo form_values() const;
  void set_form_values(const ConnectInfo& info);
  // The main window's close: the form into template.ini.
  void save_template();
  // A saved session's row was activated on a default page.
  void connect_saved(const std::string& name);
  SessionStore& session_store() { return store_; }

  // The notebook.
  void add_shell_page(const Session& conn, const wxString& label = "");
  wxString get_copy_increate_label(const wxString& host);
  void add_default_page(wxAuiTabCtrl* tabctrl = nullptr);
  void DeleteAllPages(bool default_page);
  void deletePageData(const wxString& label);
  void delete_console_page(const wxString& host);
  TerminalPage* get_cur_page();
  // The label page `index` was opened with (its name to the workspace), whatever it shows.
  wxString page_label(size_t index) const;
  // "重命名": asks for the tab's new text (the label it was opened with keeps naming it).
  void rename_page(size_t index);
  // "记录日志": starts or stops the log of the page's session (workspace::SessionLog in
  // data/log); the tab shows the red ball while it records.
  void toggle_log(TerminalPage* page);
  bool logging(const TerminalPage* page) const;
  void show_recording(TerminalPage* page);
  // The encoding the tabs of `host` read their shells in: its own choice ("GBK编码" in a tab's
  // menu), else the setting's; "" leaves it to the server.
  std::string encoding_of(const std::string& host) const;
  // "GBK编码": the page's session between GBK and UTF-8, at once in every tab of the host.
  void toggle_gbk(TerminalPage* page);
  std::map<std::string, std::string> encodings;  // host -> "gbk" or "utf-8", chosen in a tab
  void toggle_split();
  void toggle_shell_only();
  // The top-bar buttons.
  void open_transfer();
  void open_monitor();
  void open_ipmi();

  // What the tree's context menu and activation do for `host`.
  void console(const std::string& host, bool from_menu);
  void reconnect(const std::string& host) { connections->reconnect(host); }
  void disconnect(const std::string& host);
  void remove(const std::string& host);
  void refresh() { connections->refresh(); }
  // The state ball of a host's row; nothing when the host has no row (any more).
  void show_ball(const std::string& host, Ball ball);
  // The hosts whose rows are checked, in tree order.
  std::vector<std::string> checked_hosts() const;

  // Parts other windows use.
  std::shared_ptr<Connections> connections;
  std::map<std::string, TerminalPage*> shellpage_dic;
  std::map<std::string, kit::CellNode*> treeNode_dict;
  std::map<std::string, kit::mGauge*> gauges;
  std::string link_selected;
  bool is_split = false;
  bool isShellOnly = false;
  // Set while an upload of the file browser runs; cleared by "取消", which stops them all.
  // Shared with the upload threads, which may outlive the window by a moment.
  std::shared_ptr<std::atomic<bool>> sftp_status = std::make_shared<std::atomic<bool>>(false);

  wxSplitterWindow* splitter;
  wxPanel* left;
  wxPanel* panel_multi_ssh;
  wxSplitterWindow* splitter_left;
  wxWindow* file_browser;  // the remote file browser, `scp`
  scp_panel* scp = nullptr;
  wxPanel* tree_panel;
  kit::mHyperTreeList* tree;
  wxStaticText* online_label;
  wxStaticText* online_count;
  wxPanel* right;
  auiNotebook* notebook;
  wxWindow* command_panel = nullptr;
  kit::mInput *in_count, *in_host, *in_port, *in_user, *in_password, *in_name, *in_desc;
  // The login choice (kAuthChoices) and, for "私钥", the key file; the password field then
  // takes the key's passphrase (optional: asked when the key needs one).
  wxChoice* ch_auth;
  kit::mInput* in_key;
  wxButton* bt_key;
  wxCheckBox* cb_save;
  wxCheckBox* cb_compat;
  kit::mButton* bt_connect;

  static constexpr int AUI_BUTTON_ADD = 201;

 private:
  Connections::Events events();
  void connect_ui(bool connected);
  void show_auth_fields();
  void show_quick_form(const ConnectInfo& shown);
  void add_rows(const std::vector<Connections::Row>& rows);
  void on_closed_all();
  void on_page_close(wxAuiNotebookEvent& event);
  void on_page_changed(wxAuiNotebookEvent& event);
  void on_tree_menu(kit::CellNode* node);
  void on_quick_connect(DeafaultPage* page, const wxString& host, int type);
  void add_page(TerminalPage* page, const wxString& label);
  Session page_session(wxWindow* page) const;

  Options options_;
  SessionStore store_;
  bool closing_all_ = false;  // close-all deletes the pages
  kit::WindowLife life_;
};

}  // namespace harbix::workspace::ui
