#pragma once
// The transfer window's left pane: this computer's folders and drives. Its file work is
// local and quick, so it runs on the GUI thread. GUI thread only.

#include "transfer/ui/FileList.h"

namespace harbix::transfer::ui {

class LocalFileList : public FileList {
 public:
  LocalFileList(wxWindow* parent, SFTPFrame* frame);
  void RefreshList() override;
  void open_row(long row) override;
  std::vector<std::string> selected_paths() const override;
  void show_menu(long row) override;
  void on_menu_item(const wxString& item);
  void rename_to(long row, const wxString& label) override;
  void new_folder();
  void delete_selection(bool ask = true) override;
  // The drive view ("此电脑").
  bool drive_view() const { return work_path.empty(); }
};

}  // namespace harbix::transfer::ui
