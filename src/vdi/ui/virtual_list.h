#pragma once
// A report list for tens of thousands of rows (the desktop page's users and scenes): the
// list asks for the texts of the rows it paints, so filling it and re-filtering it on every
// keystroke of its search field costs no per-row window work. Keeps every row it was given,
// filters by the search text (any column, case-insensitive) and pops up a context menu on
// rows. GUI thread only; its rows (ListRows) are made on any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <wx/listctrl.h>
#include <wx/srchctrl.h>

namespace harbix::vdi::ui {

// The rows of a list as UTF-8 text, with what the search looks in, packed into a few large
// buffers: a refresh worker makes them, the list takes them whole, and neither the making nor
// the dropping costs an allocation per cell. Plain data: any thread.
class ListRows {
 public:
  explicit ListRows(std::size_t columns = 0) : columns_(columns) {}
  void reserve(std::size_t rows, std::size_t text_bytes);
  // Appends one row; missing columns are empty, extra ones are dropped.
  void add(const std::vector<std::string_view>& texts);
  std::size_t size() const { return columns_ ? cell_end_.size() / columns_ : 0; }
  std::size_t columns() const { return columns_; }
  std::string_view cell(std::size_t row, std::size_t column) const;
  // The row's columns in lower case, each followed by a separator no search text holds, so
  // that a match never spans two columns.
  std::string_view key(std::size_t row) const;

 private:
  std::size_t columns_;
  std::string text_, keys_;
  std::vector<std::uint32_t> cell_end_, key_end_;  // end offsets into text_ and keys_
};

// `text` in lower case character by character, as the toolkit lowers its strings
// (towlower), kept in UTF-8; bytes that are not UTF-8 pass unchanged. Any thread.
std::string lower_utf8(std::string_view text);

class virtual_list : public wxListCtrl {
 public:
  using MenuHandler = std::function<void(wxCommandEvent&)>;

  virtual_list(wxWindow* parent, const std::vector<wxString>& colnames);

  void SetPopupMenu(std::vector<wxString> menus, MenuHandler method);
  // Replaces every row; the search text applies to them.
  void set_rows(ListRows rows);
  void clear();
  void filter(const wxString& text);
  // Column `col` of the focused row; nothing when no row has the focus.
  std::optional<wxString> getItemData(int col) const;

  std::optional<long> item;
  wxSearchCtrl* search_ctrl;

 protected:
  wxString OnGetItemText(long row, long col) const override;

 private:
  ListRows rows_;
  std::vector<std::size_t> shown_;  // list row -> stored row
  std::vector<wxString> popupmenu_text_;
  MenuHandler method_;
};

}  // namespace harbix::vdi::ui
