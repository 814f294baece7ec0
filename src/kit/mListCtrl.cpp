#include "kit/mListCtrl.h"

#include <algorithm>
#include <memory>
#include <numeric>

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
      SetItem(row, col, editor->GetValue());
      if (std::size_t(row) < shown_.size()) data[shown_[std::size_t(row)]][std::size_t(col)] = editor->GetValue();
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

void mListCtrl::show_row(long index, std::size_t data_index) {
  const Row& r = data[data_index];
  const long at = InsertItem(index, r.empty() ? wxString() : cell_text(r[0]));
  for (int c = 1; c < col_count && std::size_t(c) < r.size(); ++c) SetItem(at, c, cell_text(r[std::size_t(c)]));
  if (colours_[data_index]) SetItemTextColour(at, *colours_[data_index]);
  shown_.insert(shown_.begin() + std::min<std::size_t>(std::size_t(at), shown_.size()), data_index);
}

void mListCtrl::addRow(Row row, std::optional<wxColour> color) {
  if (!row.empty() && !std::holds_alternative<wxString>(row[0])) row[0] = cell_text(row[0]);
  data.push_back(std::move(row));
  colours_.push_back(color);
  show_row(GetItemCount(), data.size() - 1);
}

void mListCtrl::showItem(long index, const Row& row) {
  const long at = InsertItem(index, row.empty() ? wxString() : cell_text(row[0]));
  for (int c = 1; c < col_count && std::size_t(c) < row.size(); ++c) SetItem(at, c, cell_text(row[std::size_t(c)]));
}

void mListCtrl::init_from_data() {
  DeleteAllItems();
  shown_.clear();
  colours_.resize(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) show_row(long(i), i);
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

void mListCtrl::sort_by(int col) {
  if (last_click_col && *last_click_col == col) reverse = !reverse;
  std::vector<std::size_t> order(data.size());
  std::iota(order.begin(), order.end(), 0);
  auto key = [&](std::size_t i) -> Cell { return std::size_t(col) < data[i].size() ? data[i][std::size_t(col)] : Cell(wxString()); };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return reverse ? less(key(b), key(a)) : less(key(a), key(b));
  });
  DeleteAllItems();
  shown_.clear();
  colours_.resize(data.size());
  for (std::size_t k = 0; k < order.size(); ++k) show_row(long(k), order[k]);
  last_click_col = col;
}

void mListCtrl::filter(const wxString& text) {
  DeleteAllItems();
  shown_.clear();
  is_selected_all = false;
  colours_.resize(data.size());
  const wxString needle = text.Lower();
  long next = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    bool match = needle.empty();
    for (int c = 0; !match && c < col_count && std::size_t(c) < data[i].size(); ++c)
      match = cell_text(data[i][std::size_t(c)]).Lower().Contains(needle);
    if (match) show_row(next++, i);
  }
}

}  // namespace harbix::kit
