#include "vdi/ui/virtual_list.h"

#include <wx/menu.h>

namespace harbix::vdi::ui {

virtual_list::virtual_list(wxWindow* parent, const std::vector<wxString>& colnames)
    : wxListCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_VIRTUAL | wxBORDER_NONE) {
  for (const auto& c : colnames) AppendColumn(c);
  search_ctrl = new wxSearchCtrl(parent, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER);
  search_ctrl->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { filter(search_ctrl->GetValue()); });
  Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent& e) {
    const long focused = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
    item = focused >= 0 ? focused : e.GetIndex();
    e.Skip();
  });
  Bind(wxEVT_LIST_ITEM_RIGHT_CLICK, [this](wxListEvent& e) {
    if (popupmenu_text_.empty()) return e.Skip();
    wxMenu menu;
    for (const auto& text : popupmenu_text_) {
      const int id = menu.Append(wxID_ANY, text)->GetId();
      menu.Bind(wxEVT_MENU, [this](wxCommandEvent& m) { if (method_) method_(m); }, id);
    }
    PopupMenu(&menu);
  });
}

void virtual_list::SetPopupMenu(std::vector<wxString> menus, MenuHandler method) {
  popupmenu_text_ = std::move(menus);
  method_ = std::move(method);
}

void virtual_list::set_rows(std::vector<std::vector<wxString>> rows) {
  data = std::move(rows);
  lower_.clear();
  lower_.reserve(data.size());
  for (const auto& r : data) {
    wxString joined;
    // A separator no search text holds keeps a match from spanning two columns.
    for (const auto& c : r) joined << c.Lower() << '\x1f';
    lower_.push_back(std::move(joined));
  }
  filter(search_ctrl->GetValue());
}

void virtual_list::clear() { set_rows({}); }

void virtual_list::filter(const wxString& text) {
  const wxString needle = text.Lower();
  shown_.clear();
  for (std::size_t i = 0; i < data.size(); ++i)
    if (needle.empty() || lower_[i].Contains(needle)) shown_.push_back(i);
  item.reset();
  // Selection and focus belong to list rows, which now show other records.
  SetItemState(-1, 0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  SetItemCount(long(shown_.size()));
  Refresh();
}

std::optional<wxString> virtual_list::getItemData(int col) const {
  if (!item || *item < 0 || *item >= GetItemCount()) return std::nullopt;
  return OnGetItemText(*item, col);
}

wxString virtual_list::OnGetItemText(long row, long col) const {
  if (row < 0 || std::size_t(row) >= shown_.size()) return {};
  const auto& r = data[shown_[std::size_t(row)]];
  return col >= 0 && std::size_t(col) < r.size() ? r[std::size_t(col)] : wxString();
}

}  // namespace harbix::vdi::ui
