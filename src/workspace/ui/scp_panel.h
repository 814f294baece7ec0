#pragma once
// The remote file browser in the upper half of the workspace's left column: a folder of the
// session of the selected terminal tab, listed with `ls` over the session's command channel.
// The engineer walks the tree, creates, renames and deletes entries, changes permissions,
// opens text files in the remote editor and uploads local files and folders by dropping them
// onto the listing, with per-file progress in the transfer popup. Every remote action is a
// request of the browser's one pane (remote::PaneRequests): it runs on a worker under a
// deadline, the browser shows it is busy (activity indicator, tool buttons held) and stays
// usable, and a newer request supersedes the one in flight, whose answer is dropped. A failed
// listing says why in a line under the path box (a host that went away must not raise a
// dialog at every refresh); the failures of the engineer's own actions are told through the
// program's question queue, one at a time. GUI thread only.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/panel.h>
#include <wx/textctrl.h>

#include "app/delivery.h"
#include "kit/gui_post.h"
#include "remote/listing.h"
#include "remote/requests.h"

class wxActivityIndicator;
class wxStaticText;

namespace harbix::ssh {
class sshClient;
}
namespace harbix::kit {
class CellNode;
class mBitmapButton;
class SSHPopupWindow;
class mHyperTreeList;
class mPlateButton;
class mtooltip;
}  // namespace harbix::kit

namespace harbix::workspace::ui {

class ssh_panel;

class scp_panel : public wxPanel {
 public:
  using Session = std::shared_ptr<ssh::sshClient>;

  scp_panel(wxWindow* parent, ssh_panel* workspace);
  ~scp_panel() override;

  // A terminal tab of `session` was opened: it becomes the browser's session, its login
  // folder ("pwd") the browse folder, and that folder is listed (on a worker).
  void init_file_tree(const Session& session);
  // Another tab was selected: its session is browsed where it was left.
  void switch_session(const Session& session);
  // Lists the browse folder again (a request; a result for another host is dropped).
  void refresh_dir();
  // Close-all: no session, an empty path box and listing.
  void clear();

  // The browse folder of the session ("/" when it has none yet).
  std::string work_path() const;
  // The entry's full path; the browse folder itself for the ".." row (null).
  std::string entry_path(kit::CellNode* node) const;
  // "上级目录": the folder above the browse folder, listed.
  void go_up();
  // Double click on a row (null: the ".." row).
  void open_entry(kit::CellNode* node);
  // The context menu's actions on `item_sel`, by the menu text.
  void on_menu_item(const wxString& item);
  // The end of an in-place rename of `node` to `name`.
  void rename_to(kit::CellNode* node, const wxString& name);
  // Upload of local files and folders into the browse folder, on a thread of its own.
  void upload(std::vector<std::string> paths);
  // The transfer popup at the top right of the main window.
  void ShowSSHMenu();
  // The rows of the listing, in order, without the ".." row.
  std::vector<kit::CellNode*> rows() const;
  // Listings shown since the window was made (tests wait for the next one).
  int listings() const { return listings_; }
  // A request of the browser is in flight.
  bool busy() const { return requests_.busy(); }
  // Uploads under way.
  int uploads_running() const { return uploads_running_->load(); }

  Session conn;
  bool show_hiden = false;
  kit::CellNode* item_sel = nullptr;
  std::map<std::string, int> ext_map_imageId;
  wxTextCtrl* path_box;
  kit::mHyperTreeList* tree;
  kit::CellNode* up_row;  // the ".." row, first of the listing
  kit::mBitmapButton *bt_refresh, *bt_up, *bt_mkdir, *bt_newfile;
  kit::mPlateButton* bt_hidden;
  wxActivityIndicator* activity;  // shown while a request is in flight
  wxStaticText* error_line;       // why the last listing failed; hidden after one that worked
  kit::mtooltip* tip;
  kit::SSHPopupWindow* popup = nullptr;
  wxTextCtrl* rename_box = nullptr;  // while a name is edited in place

 private:
  // What an action does before the listing that follows it: "" when done, else the failure's
  // text (shown, and the folder is listed all the same). Throws when the link failed. Worker.
  using Action = std::function<std::string(const Session&, const remote::Context&)>;
  // `action` (none: a plain listing) and then the browse folder's listing, as one request.
  void act_then_list(const std::string& what, remote::Span span, Action action);
  void show_listing(const std::string& host, const std::string& folder, const std::vector<remote::ListingRow>& rows);
  void set_busy(bool busy);
  // The listing failed (`text`) or worked (""): the line under the path box says so.
  void note_listing_error(const std::string& text);
  // Tells the engineer `text` (an error) through the program's question queue.
  void report(const std::string& text, const char* title = "错误");
  void open_text(const std::string& path);
  void start_rename(kit::CellNode* node);
  // Renames `old_name` in `folder` of `session` (still the browser's) to `name`.
  void rename_entry(const Session& session, const std::string& folder, const wxString& old_name, const wxString& name);
  void change_mode(kit::CellNode* node);
  void new_folder();
  void new_file();
  void on_context_menu(kit::CellNode* node);
  void on_motion(wxMouseEvent& event);
  void ensure_popup();
  void add_up_row();
  int icon_for(const std::string& name);

  struct UploadShown {
    long row;
    double progress;
    wxString status;
  };
  ssh_panel* workspace_;
  std::shared_ptr<app::Batcher<UploadShown>> progress_;
  std::shared_ptr<std::atomic<bool>> status_;  // the workspace's sftp_status
  std::map<kit::CellNode*, wxString> tooltips_;
  int listings_ = 0;
  std::shared_ptr<std::atomic<int>> uploads_running_ = std::make_shared<std::atomic<int>>(0);
  kit::WindowLife life_;
  remote::PaneRequests requests_;  // after life_: closed first, so that no answer outlives it
};

// The permissions dialog: the entry's name and nine check boxes filled from the nine mode
// characters (owner, group, other; read, write, execute; anything but "-" checks a box).
class file_chmod : public wxDialog {
 public:
  file_chmod(wxWindow* parent, const wxString& name, const std::string& mode);
  // Three digits, one per group: 4 read + 2 write + 1 execute ("755").
  std::string GetMod() const;
  wxCheckBox* boxes[9];
};

// A one-line input dialog: the prompt, a text box, "确定" and "取消".
class mInputDlg : public wxDialog {
 public:
  mInputDlg(wxWindow* parent, const wxString& title, const wxString& text);
  wxTextCtrl* input;
};

}  // namespace harbix::workspace::ui
