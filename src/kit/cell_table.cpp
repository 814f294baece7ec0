#include "kit/cell_table.h"

#include <algorithm>

#include <wx/renderer.h>

namespace harbix::kit {

class CellModel : public wxDataViewModel {
 public:
  explicit CellModel(bool flat) : flat_(flat) {}
  CellNode root;

  unsigned GetColumnCount() const override { return columns; }
  wxString GetColumnType(unsigned) const override { return "void*"; }
  void GetValue(wxVariant& value, const wxDataViewItem& item, unsigned) const override {
    value = wxVariant(item.GetID());
  }
  bool SetValue(const wxVariant&, const wxDataViewItem&, unsigned) override { return true; }
  bool IsEnabled(const wxDataViewItem& item, unsigned) const override {
    return static_cast<CellNode*>(item.GetID())->enabled;
  }
  wxDataViewItem GetParent(const wxDataViewItem& item) const override {
    auto* node = static_cast<CellNode*>(item.GetID());
    if (!node || node->parent == &root || !node->parent) return wxDataViewItem(nullptr);
    return wxDataViewItem(node->parent);
  }
  bool IsContainer(const wxDataViewItem& item) const override {
    if (!item.IsOk()) return true;
    return !flat_ && !static_cast<CellNode*>(item.GetID())->children.empty();
  }
  bool HasContainerColumns(const wxDataViewItem&) const override { return true; }
  unsigned GetChildren(const wxDataViewItem& item, wxDataViewItemArray& children) const override {
    const CellNode* node = item.IsOk() ? static_cast<CellNode*>(item.GetID()) : &root;
    for (const auto& child : node->children) children.Add(wxDataViewItem(child.get()));
    return unsigned(node->children.size());
  }
  bool IsListModel() const override { return flat_; }
  wxDataViewItem item_of(CellNode* node) const { return node == &root ? wxDataViewItem(nullptr) : wxDataViewItem(node); }

  unsigned columns = 0;

 private:
  bool flat_;
};

// Draws every cell of a CellTable from its node: check box, image and text, or the cell's painter.
class CellRenderer : public wxDataViewCustomRenderer {
 public:
  explicit CellRenderer(CellTable* table) : wxDataViewCustomRenderer("void*", wxDATAVIEW_CELL_ACTIVATABLE), table_(table) {}
  bool SetValue(const wxVariant& value) override {
    node_ = static_cast<CellNode*>(value.GetVoidPtr());
    return true;
  }
  bool GetValue(wxVariant& value) const override {
    value = wxVariant(static_cast<void*>(node_));
    return true;
  }
  unsigned column() const { return GetOwner() ? GetOwner()->GetModelColumn() : 0; }

  wxSize GetSize() const override {
    if (!node_) return {10, 20};
    if (CellPainter* p = node_->painter(column())) return p->cell_size();
    wxSize size = GetTextExtent(node_->text(column()));
    size.y = std::max(size.y + 4, 20);
    size.x += lead_width();
    return size;
  }

  bool Render(wxRect rect, wxDC* dc, int state) override {
    if (!node_) return false;
    const unsigned col = column();
    if (CellPainter* p = node_->painter(col)) {
      p->draw_cell(*dc, rect, (state & wxDATAVIEW_CELL_SELECTED) != 0);
      return true;
    }
    int x = 0;
    if (col == 0 && node_->checkable) {
      int flags = node_->check == wxCHK_CHECKED        ? int(wxCONTROL_CHECKED)
                  : node_->check == wxCHK_UNDETERMINED ? int(wxCONTROL_UNDETERMINED)
                                                       : 0;
      if (!node_->enabled) flags |= wxCONTROL_DISABLED;
      const wxSize box = wxRendererNative::Get().GetCheckBoxSize(GetView());
      wxRendererNative::Get().DrawCheckBox(GetView(), *dc, wxRect(rect.x, rect.y + (rect.height - box.y) / 2, box.x, box.y), flags);
      x += box.x + 4;
    }
    if (col == 0 && node_->image >= 0 && node_->image < int(table_->images.size())) {
      const wxBitmap& bmp = table_->images[std::size_t(node_->image)];
      dc->DrawBitmap(bmp, rect.x + x, rect.y + (rect.height - bmp.GetHeight()) / 2, true);
      x += bmp.GetWidth() + 4;
    }
    if (node_->colour && !(state & wxDATAVIEW_CELL_SELECTED)) dc->SetTextForeground(*node_->colour);
    if (!node_->enabled) dc->SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));
    RenderText(node_->text(col), x, rect, dc, state);
    return true;
  }

  bool ActivateCell(const wxRect&, wxDataViewModel*, const wxDataViewItem& item, unsigned col,
                    const wxMouseEvent* mouse) override {
    auto* node = static_cast<CellNode*>(item.GetID());
    if (!node || !node->enabled) return false;
    if (CellPainter* p = node->painter(col)) return p->activate_cell();
    if (col == 0 && node->checkable) {
      const int box = wxRendererNative::Get().GetCheckBoxSize(GetView()).x;
      if (!mouse || mouse->GetX() <= box + 2) {
        table_->user_toggled(node);
        return true;
      }
    }
    return false;
  }

 private:
  int lead_width() const {
    int w = 0;
    if (column() == 0 && node_->checkable) w += 20;
    if (column() == 0 && node_->image >= 0 && node_->image < int(table_->images.size()))
      w += table_->images[std::size_t(node_->image)].GetWidth() + 4;
    return w;
  }
  CellTable* table_;
  CellNode* node_ = nullptr;
};

CellTable::CellTable(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style, bool flat)
    : wxDataViewCtrl(parent, id, pos, size, style), model_(new CellModel(flat)) {
  AssociateModel(model_);
  model_->DecRef();  // the control holds the only reference
}

CellTable::~CellTable() {
  std::function<void(CellNode*)> walk = [&](CellNode* n) {
    for (CellPainter* p : n->painters)
      if (p) p->attach_cell({});
    for (auto& c : n->children) walk(c.get());
  };
  walk(&model_->root);
}

void CellTable::add_columns(const std::vector<wxString>& titles) {
  for (const auto& title : titles) {
    const unsigned col = model_->columns++;
    auto* column = new wxDataViewColumn(title, new CellRenderer(this), col, 80, wxALIGN_LEFT, wxDATAVIEW_COL_RESIZABLE);
    AppendColumn(column);
  }
}

CellNode* CellTable::root() const { return &model_->root; }

void CellTable::attach(CellNode* node) {
  for (CellPainter* p : node->painters) {
    if (!p) continue;
    p->attach_cell([this, node] { refresh_node(node); });
  }
}

void CellTable::detach(CellNode* node) {
  for (auto& child : node->children) detach(child.get());
  for (CellPainter* p : node->painters) {
    if (!p) continue;
    p->attach_cell({});
    if (auto* w = dynamic_cast<wxWindow*>(p)) w->Destroy();
  }
}

CellNode* CellTable::append(CellNode* parent, const std::vector<CellValue>& values, bool checkable) {
  if (!parent) parent = root();
  auto node = std::make_unique<CellNode>();
  node->parent = parent;
  node->checkable = checkable;
  for (const auto& v : values) {
    auto* painter = v.window ? dynamic_cast<CellPainter*>(v.window) : nullptr;
    node->texts.push_back(v.window && !painter ? v.window->GetLabel() : v.text);
    node->painters.push_back(painter);
    if (v.window) v.window->Hide();  // drawn by the cell from now on
  }
  CellNode* raw = node.get();
  const bool was_leaf = parent->children.empty();
  parent->children.push_back(std::move(node));
  attach(raw);
  if (was_leaf && parent != root()) {
    // a leaf turns into a container: the view learns it by seeing the row anew, children included
    model_->ItemDeleted(model_->item_of(parent->parent), wxDataViewItem(parent));
    model_->ItemAdded(model_->item_of(parent->parent), wxDataViewItem(parent));
  } else {
    model_->ItemAdded(model_->item_of(parent), wxDataViewItem(raw));
  }
  return raw;
}

void CellTable::set_painter(CellNode* node, unsigned col, std::unique_ptr<CellPainter> painter) {
  if (node->painters.size() <= col) node->painters.resize(col + 1, nullptr);
  if (node->texts.size() <= col) node->texts.resize(col + 1);
  node->painters[col] = painter.get();
  node->owned.push_back(std::move(painter));
  attach(node);
  refresh_node(node);
}

void CellTable::remove(CellNode* node) {
  CellNode* parent = node->parent;
  auto it = std::find_if(parent->children.begin(), parent->children.end(),
                         [node](const auto& c) { return c.get() == node; });
  if (it == parent->children.end()) return;
  detach(node);
  std::unique_ptr<CellNode> gone = std::move(*it);
  parent->children.erase(it);
  model_->ItemDeleted(model_->item_of(parent), wxDataViewItem(node));
}

void CellTable::remove_children(CellNode* node) {
  while (!node->children.empty()) remove(node->children.back().get());
}

void CellTable::set_text(CellNode* node, unsigned col, const wxString& text) {
  if (node->texts.size() <= col) node->texts.resize(col + 1);
  node->texts[col] = text;
  refresh_node(node);
}

void CellTable::set_image(CellNode* node, int image) {
  node->image = image;
  refresh_node(node);
}

void CellTable::set_colour(CellNode* node, const wxColour& colour) {
  node->colour = colour;
  refresh_node(node);
}

void CellTable::set_enabled(CellNode* node, bool enabled) {
  node->enabled = enabled;
  refresh_node(node);
}

void CellTable::refresh_node(CellNode* node) {
  if (node != root()) model_->ItemChanged(wxDataViewItem(node));
}

void CellTable::set_check(CellNode* node, wxCheckBoxState state) {
  node->check = state;
  refresh_node(node);
  if (!auto_check) return;
  std::function<void(CellNode*)> down = [&](CellNode* n) {
    for (auto& c : n->children) {
      c->check = state;
      refresh_node(c.get());
      down(c.get());
    }
  };
  down(node);
  for (CellNode* p = node->parent; p && p != root(); p = p->parent) {
    const auto checked = std::count_if(p->children.begin(), p->children.end(),
                                       [](const auto& c) { return c->check == wxCHK_CHECKED; });
    const auto unchecked = std::count_if(p->children.begin(), p->children.end(),
                                         [](const auto& c) { return c->check == wxCHK_UNCHECKED; });
    p->check = checked == long(p->children.size()) ? wxCHK_CHECKED
               : unchecked == long(p->children.size()) ? wxCHK_UNCHECKED : wxCHK_UNDETERMINED;
    refresh_node(p);
  }
}

void CellTable::user_toggled(CellNode* node) {
  set_check(node, node->check == wxCHK_CHECKED ? wxCHK_UNCHECKED : wxCHK_CHECKED);
  if (on_check) on_check(node);
}

void CellTable::set_column_widths(const std::vector<int>& widths) {
  for (unsigned i = 0; i < widths.size() && i < GetColumnCount(); ++i) GetColumn(i)->SetWidth(widths[i]);
}

long CellTable::row_count() const { return long(root()->children.size()); }

CellNode* CellTable::row(long index) const {
  if (index < 0 || index >= row_count()) return nullptr;
  return root()->children[std::size_t(index)].get();
}

long CellTable::row_index(const CellNode* node) const {
  const auto& rows = root()->children;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].get() == node) return long(i);
  return -1;
}

std::vector<CellNode*> CellTable::checked_rows() const {
  std::vector<CellNode*> rows;
  for (const auto& r : root()->children)
    if (r->check == wxCHK_CHECKED) rows.push_back(r.get());
  return rows;
}

}  // namespace harbix::kit
