#pragma once
// The command panel under the terminal notebook: an editor whose text (or a control key) goes
// into the shells of every session or of the current one, and a shelf of saved commands
// (data/cmd). The walk over the sessions blocks on writes, so it runs on a thread of its own
// and posts the balls and the online count back. GUI thread only.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <wx/collpane.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/splitter.h>
#include <wx/stc/stc.h>
#include <wx/textctrl.h>

#include "kit/gui_post.h"
#include "kit/mFocusButton.h"
#include "workspace/broadcast.h"
#include "workspace/command_store.h"

namespace harbix::kit {
class mButton;
class mSTC;
}  // namespace harbix::kit

namespace harbix::workspace::ui {

class ssh_panel;

// "添加命令": a name and a command text. Callers read `name` and `cmd` after wxID_OK.
class add_cmd_dlg : public wxDialog {
 public:
  explicit add_cmd_dlg(wxWindow* parent, const wxString& name_text = "", const wxString& cmd_text = "");

  wxTextCtrl* name;
  wxStyledTextCtrl* cmd;
  kit::mButton* bt_ok;
  kit::mButton* bt_cancel;
};

class command_panel : public wxPanel, public kit::CommandSelection {
 public:
  command_panel(wxWindow* parent, ssh_panel* workspace, std::filesystem::path folder = "data/cmd");

  // The editor's text (no keys) or the control key named by `keys` ("ctrl+c", "ctrl+z") to the
  // target chosen in "发送到"; returns at once, the writes happen on a thread of their own.
  void send_cmd(const std::optional<std::string>& keys = std::nullopt);
  // Sends started and not finished yet.
  int sends_running() const { return sends_running_; }
  // "执行并汇总": the editor's text, as one command, on an exec channel of each session of the
  // target, collected in a result window of its own (returned; null when nothing ran).
  wxFrame* collect();

  // The shelf.
  void on_save();
  void on_add();
  // An item of a command button's menu ("编辑", "删除") for the command `cmd_on_sel`.
  void on_cmd_menu(const wxString& item);
  void on_cmd_click(const std::string& name);
  void set_cmd_on_sel(const wxString& label) override;

  wxCollapsiblePane* pane;
  wxSplitterWindow* splitter;
  kit::mSTC* editor;
  wxComboBox* target;
  kit::mButton* bt_send;
  kit::mButton* bt_collect;
  kit::mButton* bt_save;
  wxComboBox* shortcut;
  kit::mButton* bt_shortcut;
  wxPanel* shelf_pane;
  wxPanel* shelf;
  std::map<std::string, kit::mFocusButton*> cmd_bt_dict;
  std::string cmd_on_sel;

 private:
  wxPanel* build_editor(wxWindow* parent);
  wxPanel* build_shelf(wxWindow* parent);
  kit::mFocusButton* add_button(const std::string& name);
  void show_added(const std::string& name);
  void on_edit(const std::string& name);
  void on_delete(const std::string& name);
  void relayout_shelf();
  void send_done();
  // The sessions "发送到" names, in tree order; nullopt (after saying why) when it names none.
  std::optional<std::vector<std::pair<std::string, Session>>> chosen_targets();

  ssh_panel* workspace_;
  CommandStore store_;
  int sends_running_ = 0;
  kit::WindowLife life_;
};

}  // namespace harbix::workspace::ui
