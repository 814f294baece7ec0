#include "kit/mListCtrl.h"

#include <algorithm>
#include <memory>

#include <wx/menu.h>
#include <wx/textctrl.h>

namespace harbix::kit {

wxString cell_text(const Cell& cell) {
  if (auto* s = std::get_if<wxString>(&cell)) return *s;
  if (auto* i = std::get_if<long long>(&cell)) return wxString::Format("%lld", *i);
  return wxString::FromCDouble(std::get<double>(cell));
}

namespace {
bool is_number(const Cell& c) { return !std::holds_alternative<wxString>(c); }
double number(const Cell& c) {
  if (auto* i = std::get_if<long long>(&c)) return double(*i);
  return std::get<double>(c);
}
bool less(const Cell& a, const Cell& b) {
  if (is_number(a) && is_number(b)) return number(a) < number(b);
  return cell_text(a).compare(cell_text(b)) < 0;
}
}  // namespace

mListCtrl::mListCtrl(wxWindow* parent, const std::vector<wxString>& colnames, const wxSize& size, bool border,
                     bool editable, bool searchctrl)
    : wxListCtrl(parent, wxID_ANY, wxDefaultPosition, size,
                 wxLC_REPORT | (border ? wxBORDER_SUNKEN : wxBORDER_NONE)),
      col_count(int(colnames.size())), editable_(editable) {
  for (std::size_t i = 0; i < colnames.size(); ++i) AppendColumn(colnames[i]);
  if (searchctrl) {
    search_ctrl = new wxSearchCtrl(parent, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER);
    search_ctrl->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { filter(search_ctrl->GetValue()); });
  }
  Bind(wxEVT_LIST_COL_CLICK, [this](wxListEvent& e) {
    if (sortable_ && e.GetColumn() >= 0) sort_by(e.GetColumn());
  });
  Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent& e) {
    const long focused = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
    item = focused >= 0 ? focused : e.GetIndex();
    e.Skip();
  });
  Bind(wxEVT_LIST_ITEM_DESELECTED, [this](wxListEvent& e) {
    item.reset();
    e.Skip();
  });
  Bind(wxEVT_LIST_ITEM_RIGHT_CLICK, [this](wxListEvent& e) {
    if (popupmenu_text.empty()) return e.Skip();
    wxMenu menu;
    for (const auto& text : popupmenu_text) {
      const int id = menu.Append(wxID_ANY, text)->GetId();
      menu.Bind(wxEVT_MENU, [this](wxCommandEvent& m) { if (method) method(m); }, id);
    }
    PopupMenu(&menu);
  });
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    e.Skip();
    CallAfter([this] { fill_last_column(); });
  });
  if (editable_) {
    Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& e) {
      e.Skip();
      int flags = 0;
      const long row = HitTest(e.GetPosition(), flags);
      if (row >= 0) {
        const int col = column_at(e.GetX());
        CallAfter([this, row, col] { edit_cell(row, col); });
      }
    });
  }
}

void mListCtrl::fill_last_column() {
  if (col_count == 0) return;
  int others = 0;
  for (int i = 0; i < col_count - 1; ++i) others += GetColumnWidth(i);
  const int rest = GetClientSize().x - others;
  if (rest > 20) SetColumnWidth(col_count - 1, rest);
}

int mListCtrl::column_at(int x) const {
  int edge = -GetScrollPos(wxHORIZONTAL);
  for (int i = 0; i < col_count; ++i) {
    edge += GetColumnWidth(i);
    if (x < edge) return i;
  }
  return col_count - 1;
}

void mListCtrl::edit_cell(long row, int col) {
  wxRect rect;
  if (!GetSubItemRect(row, col, rect)) return;
  auto* editor = new wxTextCtrl(this, wxID_ANY, GetItemText(row, col), rect.GetPosition(), rect.GetSize(),
                                wxTE_PROCESS_ENTER);
  editor->SetFocus();
  editor->SelectAll();
  auto done = std::make_shared<bool>(false);
  auto commit = [this, editor, row, col, done](bool keep) {
    if (*done) return;
    *done = true;
    if (keep) {
      const RowId id = row_id(row);
      SetItem(row, col, editor->GetValue());
      if (auto at = stored_index(id); at && std::size_t(col) < data[*at].size())
        data[*at][std::size_t(col)] = editor->GetValue();
    }
    editor->CallAfter([editor] { editor->Destroy(); });
  };
  editor->Bind(wxEVT_TEXT_ENTER, [commit](wxCommandEvent&) { commit(true); });
  editor->Bind(wxEVT_KILL_FOCUS, [commit](wxFocusEvent& e) { commit(true); e.Skip(); });
  editor->Bind(wxEVT_KEY_DOWN, [commit](wxKeyEvent& e) {
    if (e.GetKeyCode() == WXK_ESCAPE) return commit(false);
    e.Skip();
  });
}

void mListCtrl::SetPopupMenu(std::vector<wxString> menus, MenuHandler handler) {
  popupmenu_text = std::move(menus);
  method = std::move(handler);
}

void mListCtrl::sync_store() {
  if (ids_.size() > data.size()) ids_.resize(data.size());
  while (ids_.size() < data.size()) ids_.push_back(next_id_++);
  colours_.resize(data.size());
}

std::optional<std::size_t> mListCtrl::stored_index(RowId id) const {
  if (id == 0) return std::nullopt;
  auto it = std::lower_bound(ids_.begin(), ids_.end(), id);
  if (it == ids_.end() || *it != id) return std::nullopt;
  const auto at = std::size_t(it - ids_.begin());
  if (at >= data.size()) return std::nullopt;
  return at;
}

void mListCtrl::show_row(long index, std::size_t data_index) {
  const Row& r = data[data_index];
  const long at = InsertItem(index, r.empty() ? wxString() : cell_text(r[0]));
  for (int c = 1; c < col_count && std::size_t(c) < r.size(); ++c) SetItem(at, c, cell_text(r[std::size_t(c)]));
  if (colours_[data_index]) SetItemTextColour(at, *colours_[data_index]);
  SetItemPtrData(at, wxUIntPtr(ids_[data_index]));
}

RowId mListCtrl::addRow(Row row, std::optional<wxColour> color) {
  sync_store();
  if (!row.empty() && !std::holds_alternative<wxString>(row[0])) row[0] = cell_text(row[0]);
  data.push_back(std::move(row));
  colours_.push_back(color);
  ids_.push_back(next_id_++);
  show_row(GetItemCount(), data.size() - 1);
  return ids_.back();
}

void mListCtrl::showItem(long index, const Row& row) {
  const long at = InsertItem(index, row.empty() ? wxString() : cell_text(row[0]));
  for (int c = 1; c < col_count && std::size_t(c) < row.size(); ++c) SetItem(at, c, cell_text(row[std::size_t(c)]));
}

void mListCtrl::init_from_data() {
  DeleteAllItems();
  // The rows may all be new: none keeps an identity of the rows shown before.
  ids_.clear();
  sync_store();
  for (std::size_t i = 0; i < data.size(); ++i) show_row(long(i), i);
}

long mListCtrl::find_row(RowId id) const {
  if (id == 0) return -1;
  return const_cast<mListCtrl*>(this)->FindItem(-1, wxUIntPtr(id));  // a look-up; the toolkit lacks const
}

RowId mListCtrl::row_id(long index) const {
  if (index < 0 || index >= GetItemCount()) return 0;
  return RowId(GetItemData(index));
}

void mListCtrl::set_cell(RowId id, int col, Cell value) {
  if (col < 0 || col >= col_count) return;
  sync_store();
  auto at = stored_index(id);
  if (!at) return;
  Row& r = data[*at];
  if (r.size() <= std::size_t(col)) r.resize(std::size_t(col) + 1, Cell(wxString()));
  if (col == 0 && !std::holds_alternative<wxString>(value)) value = cell_text(value);
  r[std::size_t(col)] = std::move(value);
  if (const long shown = find_row(id); shown >= 0) SetItem(shown, col, cell_text(r[std::size_t(col)]));
}

void mListCtrl::delete_row(long index) {
  if (index < 0 || index >= GetItemCount()) return;
  sync_store();
  if (auto at = stored_index(row_id(index))) {
    data.erase(data.begin() + std::ptrdiff_t(*at));
    colours_.erase(colours_.begin() + std::ptrdiff_t(*at));
    ids_.erase(ids_.begin() + std::ptrdiff_t(*at));
  }
  DeleteItem(index);
  item.reset();
}

void mListCtrl::clear() {
  DeleteAllItems();
  data.clear();
  sync_store();
  item.reset();
}

std::optional<wxString> mListCtrl::getItemData(int col) const {
  if (!item || *item < 0 || *item >= GetItemCount()) return std::nullopt;
  return GetItemText(*item, col);
}

std::vector<wxString> mListCtrl::GetSelectedItemText(int col) const {
  std::vector<wxString> texts;
  if (!HasCheckBoxes()) return texts;
  for (long i = 0; i < GetItemCount(); ++i)
    if (IsItemChecked(i)) texts.push_back(GetItemText(i, col));
  return texts;
}

namespace {
struct SortKeys {
  std::vector<Cell> keys;  // by the row's place before the sort
  bool reverse;
};
int wxCALLBACK compare_rows(wxIntPtr a, wxIntPtr b, wxIntPtr context) {
  const auto& k = *reinterpret_cast<const SortKeys*>(context);
  const Cell& x = k.keys[std::size_t(a)];
  const Cell& y = k.keys[std::size_t(b)];
  if (k.reverse ? less(y, x) : less(x, y)) return -1;
  if (k.reverse ? less(x, y) : less(y, x)) return 1;
  return a < b ? -1 : a > b ? 1 : 0;  // equal keys keep their order
}
}  // namespace

// The shown rows are reordered as they are, never rebuilt from `data`: a cell an owner set
// after adding the row, a row deleted from the list or one inserted by the owner stays as the
// list shows it. The stored value sorts a cell while the list still shows it (numbers by value).
void mListCtrl::sort_by(int col) {
  if (col < 0 || col >= col_count) return;
  if (last_click_col && *last_click_col == col) reverse = !reverse;
  last_click_col = col;
  sync_store();
  const long n = GetItemCount();
  SortKeys keys{{}, reverse};
  std::vector<RowId> ids(std::size_t(n > 0 ? n : 0));
  for (long i = 0; i < n; ++i) {
    ids[std::size_t(i)] = row_id(i);
    const wxString shown = GetItemText(i, col);
    Cell key = shown;
    if (auto at = stored_index(ids[std::size_t(i)]); at && std::size_t(col) < data[*at].size()) {
      const Cell& stored = data[*at][std::size_t(col)];
      if (cell_text(stored) == shown) key = stored;
    }
    keys.keys.push_back(std::move(key));
    SetItemPtrData(i, wxUIntPtr(i));  // the row's place, for the comparison
  }
  SortItems(compare_rows, reinterpret_cast<wxIntPtr>(&keys));
  for (long i = 0; i < n; ++i) SetItemPtrData(i, wxUIntPtr(ids[std::size_t(GetItemData(i))]));
  const long focused = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
  item = focused >= 0 ? std::optional<long>(focused) : std::nullopt;
}

void mListCtrl::filter(const wxString& text) {
  DeleteAllItems();
  is_selected_all = false;
  sync_store();
  const wxString needle = text.Lower();
  long next = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    bool match = needle.empty();
    for (int c = 0; !match && c < col_count && std::size_t(c) < data[i].size(); ++c)
      match = cell_text(data[i][std::size_t(c)]).Lower().Contains(needle);
    if (match && row_filter && !row_filter(data[i])) match = false;
    if (match) show_row(next++, i);
  }
}

}  // namespace harbix::kit
