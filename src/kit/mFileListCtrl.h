#pragma once
// Report list of files that keeps any value per row, with in-place editing of the first
// column's label; the last column fills the list's width.

#include <any>
#include <map>
#include <vector>

#include <wx/listctrl.h>

namespace harbix::kit {

class mFileListCtrl : public wxListCtrl {
 public:
  explicit mFileListCtrl(wxWindow* parent, const wxSize& size = wxDefaultSize);

  long AppendItem(const wxString& text, std::any data, int il_idx);
  // Stores `data` under the row's index (the row's own item data becomes that index).
  void SetItemData(long item, std::any data);
  std::any GetItemData(long item) const;
  std::vector<long> GetSelections() const;

  std::map<long, std::any> data_store;
};

}  // namespace harbix::kit
