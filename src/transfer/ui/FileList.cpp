#include "transfer/ui/FileList.h"

#include <algorithm>

#include <wx/dnd.h>
#include <wx/tokenzr.h>

#include "transfer/ui/SFTPFrame.h"
#include "transfer/ui/pane_text.h"

namespace harbix::transfer::ui {
namespace {

// A pane accepts text dropped from the other pane: paths separated by "\n".
class ListDropTarget : public wxTextDropTarget {
 public:
  ListDropTarget(SFTPFrame* frame, FileList* pane) : frame_(frame), pane_(pane) {}
  bool OnDropText(wxCoord, wxCoord, const wxString& text) override {
    if (frame_->GetDragSource() == pane_) return false;  // within one pane: nothing
    std::vector<std::string> paths;
    wxStringTokenizer parts(text, "\n");
    while (parts.HasMoreTokens()) {
      const wxString part = parts.GetNextToken();
      if (!part.empty()) paths.push_back(to_utf8(part));
    }
    frame_->OnItemDropped(pane_, paths);
    return true;
  }

 private:
  SFTPFrame* frame_;
  FileList* pane_;
};

}  // namespace

FileList::FileList(wxWindow* parent, SFTPFrame* frame, std::string kind)
    : kit::mFileListCtrl(parent), type(std::move(kind)), frame_(frame) {
  SetDropTarget(new ListDropTarget(frame, this));
  Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent& e) { open_row(e.GetIndex()); });
  Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent& e) {
    e.Skip();
    CallAfter([this] { apply_selection_rule(); });
  });
  Bind(wxEVT_LIST_BEGIN_DRAG, [this](wxListEvent&) { begin_drag(); });
  // Menus, renames and keys call the pane's own actions.
  Bind(wxEVT_LIST_ITEM_RIGHT_CLICK, [this](wxListEvent& e) { show_menu(e.GetIndex()); });
  Bind(wxEVT_RIGHT_UP, [this](wxMouseEvent& e) {
    int flags = 0;
    if (HitTest(e.GetPosition(), flags) == wxNOT_FOUND) show_menu(-1);
  });
  Bind(wxEVT_LIST_END_LABEL_EDIT, [this](wxListEvent& e) {
    if (e.IsEditCancelled()) return;
    e.Veto();  // the list shows the final name after the rename
    const long row = e.GetIndex();
    const wxString label = e.GetLabel();
    CallAfter([this, row, label] { rename_to(row, label); });
  });
  Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& e) {
    if (e.GetKeyCode() == WXK_DELETE)
      delete_selection();
    else if (e.GetKeyCode() == WXK_F2 && GetSelections().size() == 1)
      EditLabel(GetSelections().front());
    else if (e.GetKeyCode() == WXK_F5)
      RefreshList();
    else
      e.Skip();
  });
}

RowData FileList::row_data(long row) const {
  const std::any data = GetItemData(row);
  if (const auto* d = std::any_cast<RowData>(&data)) return *d;
  return {kUp, ""};
}

long FileList::row_named(const std::string& name) const {
  for (long row = 0; row < GetItemCount(); ++row)
    if (row_data(row).name == name) return row;
  return -1;
}

void FileList::apply_selection_rule() {
  const auto selected = GetSelections();
  if (selected.size() > 1 && first_item >= 0 &&
      std::find(selected.begin(), selected.end(), first_item) != selected.end())
    SetItemState(first_item, 0, wxLIST_STATE_SELECTED);
}

void FileList::clear_rows() {
  DeleteAllItems();
  data_store.clear();
  first_item = -1;
}

void FileList::add_row(const std::vector<wxString>& texts, RowData data, int image) {
  const long row = AppendItem(texts.empty() ? wxString() : texts[0], data, image);
  for (size_t col = 1; col < texts.size(); ++col) SetItem(row, long(col), texts[col]);
  if (data.kind == kUp) first_item = row;
}

void FileList::begin_drag() {
  const auto paths = selected_paths();
  if (paths.empty()) return;
  wxString text;
  for (const auto& p : paths) text += from_utf8(p) + "\n";
  frame_->SetDragSource(this);
  wxTextDataObject data(text);
  wxDropSource source(data, this);
  source.DoDragDrop(wxDrag_AllowMove);
}

}  // namespace harbix::transfer::ui
