#include "kit/mFileListCtrl.h"

namespace harbix::kit {

mFileListCtrl::mFileListCtrl(wxWindow* parent, const wxSize& size)
    : wxListCtrl(parent, wxID_ANY, wxDefaultPosition, size, wxLC_REPORT | wxLC_EDIT_LABELS | wxBORDER_NONE) {
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    e.Skip();
    CallAfter([this] {
      const int n = GetColumnCount();
      if (n == 0) return;
      int others = 0;
      for (int i = 0; i < n - 1; ++i) others += GetColumnWidth(i);
      if (GetClientSize().x - others > 20) SetColumnWidth(n - 1, GetClientSize().x - others);
    });
  });
}

long mFileListCtrl::AppendItem(const wxString& text, std::any data, int il_idx) {
  const long row = InsertItem(GetItemCount(), text, il_idx);
  SetItemData(row, std::move(data));
  return row;
}

void mFileListCtrl::SetItemData(long item, std::any data) {
  wxListCtrl::SetItemData(item, item);
  data_store[item] = std::move(data);
}

std::any mFileListCtrl::GetItemData(long item) const {
  auto it = data_store.find(long(wxListCtrl::GetItemData(item)));
  return it == data_store.end() ? std::any() : it->second;
}

std::vector<long> mFileListCtrl::GetSelections() const {
  std::vector<long> rows;
  for (long i = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); i != -1;
       i = GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) rows.push_back(i);
  return rows;
}

}  // namespace harbix::kit
