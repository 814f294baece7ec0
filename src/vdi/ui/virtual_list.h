#pragma once
// A report list for tens of thousands of rows (the desktop page's users and scenes): the
// list asks for the texts of the rows it paints, so filling it and re-filtering it on every
// keystroke of its search field costs no per-row window work. Keeps every row it was given,
// filters by the search text (any column, case-insensitive) and pops up a context menu on
// rows. GUI thread only.

#include <functional>
#include <optional>
#include <vector>

#include <wx/listctrl.h>
#include <wx/srchctrl.h>

namespace harbix::vdi::ui {

class virtual_list : public wxListCtrl {
 public:
  using MenuHandler = std::function<void(wxCommandEvent&)>;

  virtual_list(wxWindow* parent, const std::vector<wxString>& colnames);

  void SetPopupMenu(std::vector<wxString> menus, MenuHandler method);
  // Replaces every row; the search text applies to them.
  void set_rows(std::vector<std::vector<wxString>> rows);
  void clear();
  void filter(const wxString& text);
  // Column `col` of the focused row; nothing when no row has the focus.
  std::optional<wxString> getItemData(int col) const;

  std::vector<std::vector<wxString>> data;
  std::optional<long> item;
  wxSearchCtrl* search_ctrl;

 protected:
  wxString OnGetItemText(long row, long col) const override;

 private:
  std::vector<wxString> lower_;       // per stored row: its columns in lower case, joined
  std::vector<std::size_t> shown_;    // list row -> stored row
  std::vector<wxString> popupmenu_text_;
  MenuHandler method_;
};

}  // namespace harbix::vdi::ui
