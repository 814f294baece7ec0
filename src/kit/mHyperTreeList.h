#pragma once
// Tree with columns: the first column holds the tree (with optional check boxes that check
// their children and follow them), the others texts or kit controls drawn in their cells
// (an mGauge, an mBitmapButton). The owner makes the (hidden) root with AddRoot.

#include <vector>

#include "kit/cell_table.h"

namespace harbix::kit {

class mHyperTreeList : public CellTable {
 public:
  mHyperTreeList(wxWindow* parent, const std::vector<wxString>& cols, bool show_header = true,
                 long style = wxBORDER_NONE);

  // The hidden root of every top-level row; the owner keeps it in `root`.
  CellNode* AddRoot(const wxString& text);
  // Appends a row under `father` (the root when null): item[0] the row's text, then one cell
  // per further element. With `check` the row carries a check box.
  CellNode* addItem(const std::vector<CellValue>& item, CellNode* father = nullptr, bool check = false);
  void setColumnWidth(const std::vector<int>& width) { set_column_widths(width); }
  // A 16 x 16 image list of the bitmaps, owned by the tree.
  void setImageList(const std::vector<wxBitmap>& bmp_list);

  wxString GetItemText(CellNode* node, unsigned col = 0) const { return node->text(col); }
  void SetItemText(CellNode* node, unsigned col, const wxString& text) { set_text(node, col, text); }
  void SetItemImage(CellNode* node, int image) { set_image(node, image); }
  void Delete(CellNode* node) { remove(node); }
  void DeleteChildren(CellNode* node) { remove_children(node); }
  void Expand(CellNode* node) { wxDataViewCtrl::Expand(item_of(node)); }
  CellNode* GetSelectionNode() const { return GetSelection().IsOk() ? node_of(GetSelection()) : nullptr; }

  CellNode* root = nullptr;
};

}  // namespace harbix::kit
