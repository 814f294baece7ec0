#include "transfer/ui/LocalFileList.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app/utils.h"
#include "kit/Images.h"
#include "kit/dialogs.h"
#include "platform/folders.h"
#include "platform/local_files.h"
#include "remote/paths.h"
#include "transfer/ui/SFTPFrame.h"
#include "transfer/ui/pane_text.h"

namespace harbix::transfer::ui {

namespace fs = std::filesystem;

LocalFileList::LocalFileList(wxWindow* parent, SFTPFrame* frame) : FileList(parent, frame, "local") {
  InsertColumn(0, wxString::FromUTF8("名称"), wxLIST_FORMAT_LEFT, 220);
  InsertColumn(1, wxString::FromUTF8("大小"), wxLIST_FORMAT_LEFT, 60);
  InsertColumn(2, wxString::FromUTF8("修改时间"), wxLIST_FORMAT_LEFT, 120);
  try {
    work_path = platform::desktop_folder();
  } catch (const std::exception&) {
    const char* home = std::getenv("HOME");
    work_path = home ? home : "";
  }
}

void LocalFileList::RefreshList() {
  clear_rows();
  if (drive_view()) {
    for (const auto& drive : platform::local_drives())
      add_row({from_utf8(drive.label)}, {kDrive, drive.root}, frame_->icons["partion"]);
    if (combo) combo->SetValue(wxString::FromUTF8("此电脑"));
    return;
  }
  add_row({".."}, {kUp, ".."}, frame_->icons["default_folder"]);
  std::vector<fs::directory_entry> folders, files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(local_path(work_path), ec)) {
    if (!show_hiden && platform::is_hidden_entry(entry.path())) continue;
    std::error_code kind_ec;
    (entry.is_directory(kind_ec) ? folders : files).push_back(entry);
  }
  auto time_of = [](const fs::directory_entry& e) {
    std::error_code tec;
    const auto t = e.last_write_time(tec);
    if (tec) return wxString();
    const auto sys = std::chrono::file_clock::to_sys(t);
    return from_utf8(app::int2time(double(std::chrono::system_clock::to_time_t(sys))));
  };
  for (const auto& e : folders) {
    const std::string name = utf8_of(e.path().filename());
    add_row({from_utf8(name), "", time_of(e)}, {kFolder, name}, frame_->icons["default_folder"]);
  }
  for (const auto& e : files) {
    const std::string name = utf8_of(e.path().filename());
    std::error_code sec;
    const auto size = e.file_size(sec);
    add_row({from_utf8(name), from_utf8(app::bytes2human(static_cast<std::int64_t>(sec ? 0 : size))), time_of(e)},
            {kFile, name}, frame_->icons.icon_of(name, true, work_path));
  }
  if (combo) combo->SetValue(from_utf8(work_path));
}

void LocalFileList::open_row(long row) {
  const RowData d = row_data(row);
  if (d.kind == kFolder) {
    work_path = platform::join_local(work_path, d.name);
  } else if (d.kind == kUp) {
    work_path = platform::local_parent(work_path).value_or("");
  } else if (d.kind == kDrive) {
    work_path = d.name;
  }
  RefreshList();
}

std::vector<std::string> LocalFileList::selected_paths() const {
  std::vector<std::string> out;
  for (long row : GetSelections()) {
    const RowData d = row_data(row);
    if (d.kind == kFolder || d.kind == kFile) out.push_back(platform::join_local(work_path, d.name));
  }
  return out;
}

void LocalFileList::show_menu(long row) {
  if (drive_view()) return;
  if (row >= 0 && row_data(row).kind == kUp) return;
  const auto selected = GetSelections();
  wxMenu menu;
  menu_item(menu, "上传", kit::get_image("upload"));
  menu.AppendSeparator();
  menu_item(menu, "刷新", kit::get_image("refresh"));
  menu_item(menu, "新建文件夹", stock(wxART_NEW_DIR, 20));
  if (row >= 0 && selected.size() == 1) menu_item(menu, "重命名", kit::get_image("rename"));
  if (row >= 0) menu_item(menu, "删除", stock(wxART_DELETE, 16));
  menu.Bind(wxEVT_MENU, [this, &menu](wxCommandEvent& e) { on_menu_item(menu.GetLabelText(e.GetId())); });
  PopupMenu(&menu);
}

void LocalFileList::on_menu_item(const wxString& item) {
  const std::string text = to_utf8(item);
  if (text == "刷新") {
    RefreshList();
  } else if (text == "上传") {
    frame_->OnItemDropped(frame_->remote, selected_paths());
  } else if (text == "新建文件夹") {
    new_folder();
  } else if (text == "重命名") {
    if (!GetSelections().empty()) EditLabel(GetSelections().front());
  } else if (text == "删除") {
    delete_selection();
  }
}

void LocalFileList::new_folder() {
  const std::string path = remote::free_name(platform::join_local(work_path, "新建文件夹"), [](const std::string& p) {
    std::error_code ec;
    return fs::exists(local_path(p), ec);
  });
  std::error_code ec;
  fs::create_directory(local_path(path), ec);
  if (ec) kit::mErrorDlg(from_utf8(ec.message()));
  RefreshList();
  if (const long row = row_named(utf8_of(local_path(path).filename())); row >= 0) EditLabel(row);
}

void LocalFileList::rename_to(long row, const wxString& label) {
  const RowData d = row_data(row);
  const std::string name = to_utf8(label);
  if (name.empty() || name == d.name || (d.kind != kFolder && d.kind != kFile)) return;
  const std::string target = remote::free_name(platform::join_local(work_path, name), [](const std::string& p) {
    std::error_code ec;
    return fs::exists(local_path(p), ec);
  });
  std::error_code ec;
  fs::rename(local_path(platform::join_local(work_path, d.name)), local_path(target), ec);
  if (ec) {
    kit::mErrorDlg(from_utf8(ec.message()));
    return;
  }
  const std::string final_name = utf8_of(local_path(target).filename());
  SetItemText(row, from_utf8(final_name));
  SetItemData(row, RowData{d.kind, final_name});
}

void LocalFileList::delete_selection(bool ask) {
  const auto paths = selected_paths();
  if (paths.empty()) return;
  if (ask) {
    kit::mWarnDlg warn(wxString::FromUTF8("确认删除？"), wxString::FromUTF8("删除文件"));
    if (warn.ShowModal() != wxID_OK) return;
  }
  for (const auto& p : paths) {
    std::error_code ec;
    fs::remove_all(local_path(p), ec);
    if (ec) kit::mErrorDlg(from_utf8(ec.message()));
  }
  RefreshList();
}

}  // namespace harbix::transfer::ui
