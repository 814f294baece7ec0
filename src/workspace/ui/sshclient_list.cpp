#include "workspace/ui/sshclient_list.h"

#include <wx/menu.h>

#include "kit/dialogs.h"
#include "workspace/ui/create_connect.h"

namespace harbix::workspace::ui {

namespace {

wxString from_utf8(const std::string& text) { return wxString::FromUTF8(text.data(), text.size()); }

// From UTF-8: a narrow text would be converted by the locale, which before main() is not the
// program's.
const wxString kNew = wxString::FromUTF8("新建"), kSaveCopy = wxString::FromUTF8("另存"),
               kEdit = wxString::FromUTF8("编辑"), kDelete = wxString::FromUTF8("删除");

}  // namespace

sshclient_list::sshclient_list(wxWindow* parent, SessionStore& store, Activate activate)
    : kit::mListCtrl(parent, {"名称", "起始IP", "端口", "数量", "用户名", "描述"}),
      store_(store),
      activate_(std::move(activate)) {
  const int widths[] = {100, 120, 50, 50};
  for (int i = 0; i < 4; ++i) SetColumnWidth(i, widths[i]);
  SetColumnWidth(5, 120);
  RefreshListCtrl();
  // Bound after the list's own handler, so it runs first and takes the event.
  Bind(wxEVT_LIST_ITEM_RIGHT_CLICK, &sshclient_list::on_right_click, this);
  Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent& event) {
    if (event.GetIndex() < 0 || !activate_) return;
    activate_(std::string(GetItemText(event.GetIndex(), 0).utf8_str()));
  });
}

void sshclient_list::RefreshListCtrl() {
  Freeze();
  data.clear();
  item.reset();
  last_click_col.reset();
  reverse = false;
  for (const ConnectInfo& info : store_.list())
    data.push_back({from_utf8(info.name), from_utf8(info.host), from_utf8(info.port), from_utf8(info.count),
                    from_utf8(info.user), from_utf8(info.desc)});
  init_from_data();
  Thaw();
}

std::optional<std::string> sshclient_list::selected_name() const {
  const long row = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  if (row < 0) return std::nullopt;
  return std::string(GetItemText(row, 0).utf8_str());
}

std::vector<wxString> sshclient_list::menu_texts() const {
  if (selected_name()) return {kSaveCopy, kEdit, kDelete};
  return {kNew};
}

void sshclient_list::run_menu(const wxString& text) {
  if (text == kNew) on_new();
  if (text == kSaveCopy) on_save_copy();
  if (text == kEdit) on_edit();
  if (text == kDelete) on_delete();
}

void sshclient_list::on_right_click(wxListEvent&) {
  wxMenu menu;
  for (const wxString& text : menu_texts()) {
    const int id = menu.Append(wxID_ANY, text)->GetId();
    menu.Bind(
        wxEVT_MENU, [this, text](wxCommandEvent&) { run_menu(text); }, id);
  }
  PopupMenu(&menu);
}

void sshclient_list::edit_in_dialog(ConnectInfo values,
                                    const std::function<std::optional<std::string>(const ConnectInfo&)>& store) {
  while (true) {
    create_connect dialog(this, values);
    if (dialog.ShowModal() != wxID_OK) break;
    values = dialog.get_value();
    const auto refused = store(values);
    if (!refused) break;
    // Nothing was written: the dialog comes back with what was typed.
    kit::mMessageBox(from_utf8(*refused));
  }
  RefreshListCtrl();
}

void sshclient_list::on_new() {
  edit_in_dialog(create_connect::new_session(store_.first_free_name()),
                 [this](const ConnectInfo& info) { return store_.save(info); });
}

void sshclient_list::on_save_copy() {
  if (const auto name = selected_name())
    if (const auto failed = store_.save_copy(*name)) kit::mErrorDlg(from_utf8(*failed));
  RefreshListCtrl();
}

void sshclient_list::on_edit() {
  const auto name = selected_name();
  const auto values = name ? store_.read(*name) : std::nullopt;
  if (!values) {
    // Gone or damaged since the list was read.
    RefreshListCtrl();
    return;
  }
  edit_in_dialog(*values, [this, old = *name](const ConnectInfo& info) { return store_.edit(old, info); });
}

void sshclient_list::on_delete() {
  if (const auto name = selected_name())
    if (const auto failed = store_.remove(*name)) kit::mErrorDlg(from_utf8(*failed));
  RefreshListCtrl();
}

}  // namespace harbix::workspace::ui
