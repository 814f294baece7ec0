#pragma once
// The saved sessions of a default page: one row per session file, a context menu to create,
// copy, edit and delete them, and activation (double click or Enter) to connect one. Every
// change goes through the SessionStore, and the list is read again after each. GUI thread
// only.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kit/mListCtrl.h"
#include "workspace/session_store.h"

namespace harbix::workspace::ui {

class sshclient_list : public kit::mListCtrl {
 public:
  using Activate = std::function<void(const std::string& name)>;

  // `store` outlives the list (the workspace owns it).
  sshclient_list(wxWindow* parent, SessionStore& store, Activate activate);

  // Empties the list and reads every session file again.
  void RefreshListCtrl();

  // What the right click offers now: "另存", "编辑", "删除" with a row selected, else "新建".
  std::vector<wxString> menu_texts() const;
  // Runs the menu item of that text.
  void run_menu(const wxString& text);

  void on_new();
  void on_save_copy();
  void on_edit();
  void on_delete();

  // The selected row's session name.
  std::optional<std::string> selected_name() const;

 private:
  // Shows the dialog with `values` until OK gives values that `store` takes, or Cancel.
  void edit_in_dialog(ConnectInfo values, const std::function<std::optional<std::string>(const ConnectInfo&)>& store);
  void on_right_click(wxListEvent& event);

  SessionStore& store_;
  Activate activate_;
};

}  // namespace harbix::workspace::ui
