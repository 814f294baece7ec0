#pragma once
// Owner-drawn report list: one left-aligned column per title, rows with check boxes (kind 1)
// or plain (kind 0), and kit controls drawn in cells (the "操作" button of the server list).

#include <optional>
#include <vector>

#include "kit/cell_table.h"

namespace harbix::kit {

class mULC_Report : public CellTable {
 public:
  explicit mULC_Report(wxWindow* parent, int kind = 1, long style = 0,
                       long agwStyle = wxBORDER_NONE | wxDV_HORIZ_RULES | wxDV_VERT_RULES | wxDV_VARIABLE_LINE_HEIGHT);

  void create(const std::vector<wxString>& cols_title);
  long insert(const std::vector<CellValue>& data);
  // Widths of columns 0, 1, ...; a non-zero `autofill` column then takes the remaining width.
  void setColumnWidth(const std::vector<int>& width, int autofill = 0);
  void disable(long item_index);
  void SetColString(unsigned col, const wxString& text);
  std::vector<long> get_selected_item() const;
  void DeleteAllItems() { remove_children(root()); }
  wxString GetItemText(long row_index, unsigned col = 0) const;

  int kind;
  std::optional<long> selected;

 private:
  void fill();
  int autofill_ = 0;
  std::vector<int> widths_;
};

}  // namespace harbix::kit
