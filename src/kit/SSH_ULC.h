#pragma once
// The transfer-record list of the transfer popup: one row per upload or download, an arrow
// image and a FileRenderer cell with path, progress bar and status. A right click offers to
// open a download's folder and to clear records.

#include <functional>
#include <map>
#include <string>

#include "kit/FileRenderer.h"
#include "kit/cell_table.h"

namespace harbix::kit {

class SSH_ULC : public CellTable {
 public:
  SSH_ULC(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
          const wxSize& size = wxDefaultSize, long style = 0);

  // Appends a record; returns its row index, under which its renderer is kept in map_klass.
  long addItem(const wxString& filepath, int is_down = 1);
  // Redraws the row of a record after its renderer changed.
  void refresh_row(long index);

  // The menu's actions.
  void open_file_path();
  void clear_record();
  void clear_all_records();
  // The folder "打开文件路径" opens for a download of `filepath`.
  wxString download_folder_of(const wxString& filepath) const;

  long selected = -1;
  std::map<long, FileRenderer*> map_klass;

  // Where downloads go, and how a folder is opened; replaceable for tests.
  std::function<std::string()> download_folder;
  std::function<void(const wxString&)> open_folder;

 private:
  void on_menu();
};

}  // namespace harbix::kit
