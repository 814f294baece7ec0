#include "kit/mULC_Report.h"

namespace harbix::kit {
namespace {
const wxString kUnchecked = wxString::FromUTF8("☐ ");
const wxString kChecked = wxString::FromUTF8("☑ ");
}  // namespace

mULC_Report::mULC_Report(wxWindow* parent, int k, long style, long agwStyle)
    : CellTable(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, style | agwStyle, true), kind(k) {
  Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, [this](wxDataViewEvent& e) {
    if (e.GetItem().IsOk()) selected = row_index(node_of(e.GetItem()));
    e.Skip();
  });
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    e.Skip();
    CallAfter([this] { fill(); });
  });
}

void mULC_Report::create(const std::vector<wxString>& cols_title) {
  add_columns(cols_title);
  if (kind && GetColumnCount() > 0) {
    // the first header carries a check box that checks or clears every row
    GetColumn(0)->SetTitle(kUnchecked + cols_title.front());
    Bind(wxEVT_DATAVIEW_COLUMN_HEADER_CLICK, [this, title = cols_title.front()](wxDataViewEvent& e) {
      if (e.GetColumn() != 0) return e.Skip();
      const bool all = !GetColumn(0)->GetTitle().StartsWith(kChecked);
      GetColumn(0)->SetTitle((all ? kChecked : kUnchecked) + title);
      for (long i = 0; i < row_count(); ++i)
        if (row(i)->enabled) set_check(row(i), all ? wxCHK_CHECKED : wxCHK_UNCHECKED);
    });
  }
}

long mULC_Report::insert(const std::vector<CellValue>& data) {
  CellNode* node = append(root(), data, kind == 1);
  return row_index(node);
}

void mULC_Report::setColumnWidth(const std::vector<int>& width, int autofill) {
  set_column_widths(width);
  widths_ = width;
  autofill_ = autofill;
  fill();
}

void mULC_Report::fill() {
  if (autofill_ <= 0 || unsigned(autofill_) >= GetColumnCount()) return;
  int others = 0;
  // the widths as set: the view reports laid-out widths only later
  for (unsigned i = 0; i < GetColumnCount(); ++i)
    if (int(i) != autofill_) others += i < widths_.size() ? widths_[i] : GetColumn(i)->GetWidth();
  const int rest = GetClientSize().x - others;
  if (rest > 0) GetColumn(unsigned(autofill_))->SetWidth(rest);
}

void mULC_Report::disable(long item_index) {
  if (CellNode* n = row(item_index)) set_enabled(n, false);
}

void mULC_Report::SetColString(unsigned col, const wxString& text) {
  for (long i = 0; i < row_count(); ++i) set_text(row(i), col, text);
}

std::vector<long> mULC_Report::get_selected_item() const {
  std::vector<long> rows;
  for (CellNode* n : checked_rows()) rows.push_back(row_index(n));
  return rows;
}

wxString mULC_Report::GetItemText(long row_index_, unsigned col) const {
  CellNode* n = row(row_index_);
  return n ? n->text(col) : wxString();
}

}  // namespace harbix::kit
