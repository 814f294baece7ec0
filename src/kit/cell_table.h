#pragma once
// The list and tree behind mHyperTreeList, mULC_Report and SSH_ULC: a wxDataViewCtrl over our
// own tree model whose cells hold a text, an image, a check box (first column, with automatic
// child and parent checking) or a kit control that paints itself into the cell (an mGauge, an
// mBitmapButton, a FileRenderer). Owners keep talking to those controls as to windows in the
// cell; clicks on a cell reach them. GUI thread only.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <wx/dataview.h>

#include "kit/cell_painter.h"

namespace harbix::kit {

// One cell's content as given by an owner: a text, or a window (a kit control that can paint
// itself into a cell; any other window shows its label).
struct CellValue {
  CellValue(const char* t) : text(wxString::FromUTF8(t)) {}  // NOLINT(google-explicit-constructor)
  CellValue(const wxString& t) : text(t) {}                  // NOLINT(google-explicit-constructor)
  CellValue(wxWindow* w) : window(w) {}                      // NOLINT(google-explicit-constructor)
  wxString text;
  wxWindow* window = nullptr;
};

struct CellNode {
  CellNode* parent = nullptr;
  std::vector<std::unique_ptr<CellNode>> children;
  std::vector<wxString> texts;
  std::vector<CellPainter*> painters;
  std::vector<std::unique_ptr<CellPainter>> owned;  // painters that are not windows (FileRenderer)
  int image = -1;
  bool checkable = false;
  wxCheckBoxState check = wxCHK_UNCHECKED;
  bool enabled = true;
  std::optional<wxColour> colour;
  wxString text(unsigned col) const { return col < texts.size() ? texts[col] : wxString(); }
  CellPainter* painter(unsigned col) const { return col < painters.size() ? painters[col] : nullptr; }
};

class CellModel;

class CellTable : public wxDataViewCtrl {
 public:
  CellTable(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style, bool flat);
  ~CellTable() override;

  void add_columns(const std::vector<wxString>& titles);
  // Appends a row under `parent` (the root when null): texts and cell controls by column.
  CellNode* append(CellNode* parent, const std::vector<CellValue>& values, bool checkable);
  // Gives a cell a painter the row owns (not a window).
  void set_painter(CellNode* node, unsigned col, std::unique_ptr<CellPainter> painter);
  void remove(CellNode* node);
  void remove_children(CellNode* node);
  void set_text(CellNode* node, unsigned col, const wxString& text);
  void set_image(CellNode* node, int image);
  void set_colour(CellNode* node, const wxColour& colour);
  void set_enabled(CellNode* node, bool enabled);
  // Sets a check state; with automatic checking the children follow and the parents sum up.
  void set_check(CellNode* node, wxCheckBoxState state);
  void refresh_node(CellNode* node);
  void set_images(const std::vector<wxBitmap>& bitmaps) { images = bitmaps; }
  void set_column_widths(const std::vector<int>& widths);

  CellNode* root() const;
  CellNode* node_of(const wxDataViewItem& item) const { return static_cast<CellNode*>(item.GetID()); }
  wxDataViewItem item_of(CellNode* node) const { return wxDataViewItem(node); }
  // Flat lists: rows by position.
  long row_count() const;
  CellNode* row(long index) const;
  long row_index(const CellNode* node) const;
  std::vector<CellNode*> checked_rows() const;

  std::vector<wxBitmap> images;
  bool auto_check = true;
  std::function<void(CellNode*)> on_check;  // after a user toggled a check box

 private:
  friend class CellRenderer;
  void user_toggled(CellNode* node);
  void attach(CellNode* node);
  void detach(CellNode* node);
  CellModel* model_;
};

}  // namespace harbix::kit
