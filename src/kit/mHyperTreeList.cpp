#include "kit/mHyperTreeList.h"

#include "kit/file_icons.h"

namespace harbix::kit {

mHyperTreeList::mHyperTreeList(wxWindow* parent, const std::vector<wxString>& cols, bool show_header, long style)
    : CellTable(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                style | wxDV_VARIABLE_LINE_HEIGHT | wxDV_ROW_LINES | (show_header ? 0 : wxDV_NO_HEADER), false) {
  add_columns(cols);
}

CellNode* mHyperTreeList::AddRoot(const wxString& text) {
  root = CellTable::root();
  if (root->texts.empty()) root->texts.push_back(text);
  return root;
}

CellNode* mHyperTreeList::addItem(const std::vector<CellValue>& item, CellNode* father, bool check) {
  return append(father ? father : CellTable::root(), item, check);
}

void mHyperTreeList::setImageList(const std::vector<wxBitmap>& bmp_list) {
  std::vector<wxBitmap> list;
  for (const auto& b : bmp_list)
    list.push_back(b.GetSize() == wxSize(16, 16) ? b : scale_bitmap(b, 16, 16));
  set_images(list);
}

}  // namespace harbix::kit
