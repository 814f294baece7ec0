#include "kit/SSH_ULC.h"

#include <algorithm>

#include <wx/artprov.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/tokenzr.h>

#include "app/utils.h"

namespace harbix::kit {

SSH_ULC::SSH_ULC(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style)
    : CellTable(parent, id, pos, size,
                style | wxBORDER_SUNKEN | wxDV_HORIZ_RULES | wxDV_VARIABLE_LINE_HEIGHT | wxDV_NO_HEADER, true),
      download_folder([] { return app::get_download_path(); }),
      open_folder([](const wxString& folder) { wxLaunchDefaultApplication(folder); }) {
  set_images({wxArtProvider::GetBitmap(wxART_GO_UP, wxART_OTHER, wxSize(32, 32)),
              wxArtProvider::GetBitmap(wxART_GO_DOWN, wxART_OTHER, wxSize(32, 32))});
  add_columns({"", ""});
  GetColumn(1)->SetWidth(300);
  remove(append(root(), {"", ""}, false));  // starts empty, as the toolkit list did
  Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, [this](wxDataViewEvent& e) {
    selected = e.GetItem().IsOk() ? row_index(node_of(e.GetItem())) : -1;
    e.Skip();
  });
  Bind(wxEVT_DATAVIEW_ITEM_CONTEXT_MENU, [this](wxDataViewEvent&) { on_menu(); });
}

long SSH_ULC::addItem(const wxString& filepath, int is_down) {
  Freeze();
  CellNode* node = append(root(), {"", ""}, false);
  node->image = is_down ? 1 : 0;
  auto renderer = std::make_unique<FileRenderer>(this, filepath, is_down);
  FileRenderer* raw = renderer.get();
  set_painter(node, 1, std::move(renderer));
  GetColumn(0)->SetWidth(34);
  Thaw();
  Refresh();
  const long index = row_index(node);
  map_klass[index] = raw;
  return index;
}

void SSH_ULC::refresh_row(long index) {
  if (CellNode* n = row(index)) refresh_node(n);
}

void SSH_ULC::on_menu() {
  wxMenu menu;
  const int open = menu.Append(wxID_ANY, wxString::FromUTF8("打开文件路径"))->GetId();
  menu.AppendSeparator();
  const int clear = menu.Append(wxID_ANY, wxString::FromUTF8("清除记录"))->GetId();
  const int clear_all = menu.Append(wxID_ANY, wxString::FromUTF8("清除全部记录"))->GetId();
  menu.Bind(wxEVT_MENU, [this](wxCommandEvent&) { open_file_path(); }, open);
  menu.Bind(wxEVT_MENU, [this](wxCommandEvent&) { clear_record(); }, clear);
  menu.Bind(wxEVT_MENU, [this](wxCommandEvent&) { clear_all_records(); }, clear_all);
  PopupMenu(&menu);
}

wxString SSH_ULC::download_folder_of(const wxString& filepath) const {
  wxString folder = wxString::FromUTF8(download_folder ? download_folder() : std::string());
  wxArrayString parts = wxStringTokenize(filepath, "/", wxTOKEN_RET_EMPTY_ALL);
  if (!parts.empty()) parts.RemoveAt(parts.size() - 1);
  for (const auto& part : parts)
    if (!part.empty()) folder += wxFileName::GetPathSeparator() + part;
  return folder;
}

void SSH_ULC::open_file_path() {
  CellNode* node = row(selected);
  if (!node) return;
  auto* renderer = dynamic_cast<FileRenderer*>(node->painter(1));
  if (!renderer || !renderer->is_down) return;  // uploads have no local folder
  if (open_folder) open_folder(download_folder_of(renderer->filepath));
}

void SSH_ULC::clear_record() {
  // the rows selected now, first first (the view may select a neighbour of a deleted row)
  wxDataViewItemArray items;
  GetSelections(items);
  std::vector<CellNode*> doomed;
  for (const auto& item : items) doomed.push_back(node_of(item));
  std::sort(doomed.begin(), doomed.end(), [this](CellNode* a, CellNode* b) { return row_index(a) < row_index(b); });
  for (CellNode* node : doomed) {
    for (auto it = map_klass.begin(); it != map_klass.end();)
      it = it->second == node->painter(1) ? map_klass.erase(it) : std::next(it);
    remove(node);
  }
  selected = -1;
}

void SSH_ULC::clear_all_records() {
  remove_children(root());
  map_klass.clear();
  selected = -1;
}

}  // namespace harbix::kit
