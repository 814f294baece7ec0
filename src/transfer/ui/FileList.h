#pragma once
// What both panes of the transfer window share: rows with their (kind, name) pair, the
// selection rule for "..", the keys (Delete, F2, F5), drags out of the pane and drops into it,
// the path row above it. GUI thread only.

#include <string>
#include <vector>

#include <wx/bmpcbox.h>

#include "kit/mFileListCtrl.h"

namespace harbix::kit {
class mBitmapButton;
class mPlateButton;
}  // namespace harbix::kit

namespace harbix::transfer::ui {

class SFTPFrame;

// Row kinds of the panes.
enum RowKind : int { kFolder = 0, kFile = 1, kUp = 2, kDrive = 3, kFolderLink = 4, kFileLink = 5 };
struct RowData {
  int kind;
  std::string name;  // a drive's root path for kDrive
};

class FileList : public kit::mFileListCtrl {
 public:
  FileList(wxWindow* parent, SFTPFrame* frame, std::string type);

  virtual void RefreshList() = 0;
  // Double click or Enter on a row.
  virtual void open_row(long row) = 0;
  // The full paths of the selected rows (the ".." row left out).
  virtual std::vector<std::string> selected_paths() const = 0;
  virtual void show_menu(long row) = 0;  // -1: empty space
  // The end of a rename of `row` to `label`.
  virtual void rename_to(long row, const wxString& label) = 0;
  virtual void delete_selection(bool ask = true) = 0;
  RowData row_data(long row) const;
  long row_named(const std::string& name) const;  // -1 when none
  // Several rows selected with ".." among them: ".." is deselected.
  void apply_selection_rule();

  std::string type;
  std::string work_path;
  bool show_hiden = false;
  long first_item = -1;
  wxBitmapComboBox* combo = nullptr;
  kit::mBitmapButton* bt_refresh = nullptr;
  kit::mPlateButton* bt_hidden = nullptr;  // "显示隐藏"

 protected:
  void clear_rows();
  void add_row(const std::vector<wxString>& texts, RowData data, int image);
  void begin_drag();
  SFTPFrame* frame_;
};

}  // namespace harbix::transfer::ui
