#pragma once
// Report list that keeps every row it was given (`data`, in the order added), sorts by header
// click (same column again flips the direction), filters by an optional search field, edits
// cells in place when asked to, and pops up a context menu on rows. The last column fills
// the list's width.
//
// Every row added through addRow has an identity (`RowId`) that stays with it while the list
// is sorted or filtered, so an owner that fills cells later (a scan's results) writes them by
// that identity, never by a row index that a header click may have given to another row.

#include <cstdint>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include <wx/listctrl.h>
#include <wx/srchctrl.h>

namespace harbix::kit {

// A stored cell: text or a number (numbers sort by value).
using Cell = std::variant<wxString, long long, double>;
using Row = std::vector<Cell>;
wxString cell_text(const Cell& cell);
// 0 stands for a row the list did not add itself (InsertItem by an owner).
using RowId = std::uint64_t;

class mListCtrl : public wxListCtrl {
 public:
  using MenuHandler = std::function<void(wxCommandEvent&)>;

  mListCtrl(wxWindow* parent, const std::vector<wxString>& colnames, const wxSize& size = wxDefaultSize,
            bool border = false, bool editable = false, bool searchctrl = false);

  void SetSortable(bool able = true) { sortable_ = able; }
  void SetPopupMenu(std::vector<wxString> menus, MenuHandler method);
  // Appends a row; the first cell is stored as text. Returns the row's identity.
  RowId addRow(Row item, std::optional<wxColour> color = std::nullopt);
  void showItem(long index, const Row& item);
  void init_from_data();
  // Where the row is shown now (-1: not shown, or gone), and which row a list index shows.
  long find_row(RowId id) const;
  RowId row_id(long index) const;
  // Changes one cell of a row, stored and shown; nothing when the row is gone.
  void set_cell(RowId id, int col, Cell value);
  // Takes a shown row out of the list and out of `data`, so neither a sort nor the search
  // brings it back.
  void delete_row(long index);
  // Empties the list and `data`.
  void clear();
  // Column `col` of the focused row; nothing when no row has the focus.
  std::optional<wxString> getItemData(int col) const;
  // Column `col` of every checked row, in list order.
  std::vector<wxString> GetSelectedItemText(int col = 0) const;

  // What a header click and a change of the search text do.
  void sort_by(int col);
  void filter(const wxString& text);
  // Rows the owner keeps out of view (besides the search text's filter); applied by `filter`.
  std::function<bool(const Row&)> row_filter;

  std::vector<Row> data;
  int col_count;
  bool reverse = false;
  std::optional<int> last_click_col;
  bool is_selected_all = false;
  std::optional<long> item;
  wxSearchCtrl* search_ctrl = nullptr;
  std::vector<wxString> popupmenu_text;
  MenuHandler method;

 private:
  void show_row(long index, std::size_t data_index);
  // Brings the identities and colours in line with `data` after an owner changed it directly.
  void sync_store();
  std::optional<std::size_t> stored_index(RowId id) const;
  void fill_last_column();
  void edit_cell(long row, int col);
  int column_at(int x) const;

  bool sortable_ = true;
  bool editable_;
  std::vector<std::optional<wxColour>> colours_;  // per stored row
  std::vector<RowId> ids_;                        // per stored row, ascending
  RowId next_id_ = 1;
};

}  // namespace harbix::kit
