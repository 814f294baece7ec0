#include "transfer/ui/SFTPFrame.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <thread>

#include <wx/artprov.h>
#include <wx/clipbrd.h>
#include <wx/dnd.h>
#include <wx/imaglist.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/tglbtn.h>
#include <wx/tokenzr.h>

#include "app/globals.h"
#include "app/logging.h"
#include "app/utils.h"
#include "app/validate.h"
#include "kit/Images.h"
#include "kit/dialogs.h"
#include "kit/file_icons.h"
#include "kit/mBitmapButton.h"
#include "kit/mChoice.h"
#include "kit/mGauge.h"
#include "kit/mHyperTreeList.h"
#include "kit/mPlateButton.h"
#include "platform/folders.h"
#include "platform/local_files.h"
#include "ssh/sftp.h"
#include "ssh/ssh_client.h"
#include "app/delivery.h"
#include "transfer/folder_walk.h"
#include "transfer/sftp_task.h"
#include "transfer/upload_task.h"
#include "app/text.h"
#include "workspace/remote_listing.h"
#include "workspace/remote_paths.h"
#include "workspace/ui/file_edit.h"
#include "workspace/ui/scp_panel.h"

namespace harbix::transfer::ui {
namespace {

namespace fs = std::filesystem;

wxString from_utf8(const std::string& s) { return wxString::FromUTF8(s); }
std::string to_utf8(const wxString& s) { return std::string(s.utf8_str()); }

fs::path local_path(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }
std::string utf8_of(const fs::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

// "drwxr-xr-x" from a mode.
std::string mode_text(std::uint32_t mode) {
  std::string s(10, '-');
  switch (mode & 0170000) {
    case 0040000: s[0] = 'd'; break;
    case 0120000: s[0] = 'l'; break;
    case 0020000: s[0] = 'c'; break;
    case 0060000: s[0] = 'b'; break;
    case 0010000: s[0] = 'p'; break;
    case 0140000: s[0] = 's'; break;
    default: break;
  }
  const char* letters = "rwxrwxrwx";
  for (int i = 0; i < 9; ++i)
    if (mode & (0400u >> i)) s[size_t(i + 1)] = letters[i];
  if (mode & 04000) s[3] = (mode & 0100) ? 's' : 'S';
  if (mode & 02000) s[6] = (mode & 0010) ? 's' : 'S';
  if (mode & 01000) s[9] = (mode & 0001) ? 't' : 'T';
  return s;
}

void copy_to_clipboard(const std::string& text) {
  if (!wxTheClipboard->Open()) return;
  wxTheClipboard->SetData(new wxTextDataObject(from_utf8(text)));
  wxTheClipboard->Flush();
  wxTheClipboard->Close();
}

wxMenuItem* menu_item(wxMenu& menu, const char* text, const wxBitmap& icon) {
  auto* item = new wxMenuItem(&menu, wxID_ANY, wxString::FromUTF8(text));
  if (icon.IsOk()) item->SetBitmap(icon);
  menu.Append(item);
  return item;
}

wxBitmap stock(const wxArtID& id, int size) { return wxArtProvider::GetBitmap(id, wxART_MENU, wxSize(size, size)); }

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

// The tasks' reports, posted to the window in batches (many per turn of the GUI loop).
class WindowObserver : public transfer::TaskObserver {
 public:
  struct Report {
    enum Kind { row, remote_changed, failed, lost } kind;
    transfer::RowUpdate update;
    std::string text;
  };
  WindowObserver(app::Post post, std::function<void(std::vector<Report>&&)> drain)
      : batch_(std::make_shared<app::Batcher<Report>>(
            std::move(post), [drain](std::vector<Report>&& items, std::size_t) { drain(std::move(items)); })) {}
  void on_row(const transfer::RowUpdate& update) override { batch_->push({Report::row, update, {}}); }
  void on_remote_changed(std::uint64_t task) override {
    transfer::RowUpdate u;
    u.task = task;
    batch_->push({Report::remote_changed, u, {}});
  }
  void on_failed(std::uint64_t task, const std::string& error) override {
    transfer::RowUpdate u;
    u.task = task;
    batch_->push({Report::failed, u, error});
  }
  void on_connection_lost(std::uint64_t task, const std::string& question) override {
    transfer::RowUpdate u;
    u.task = task;
    batch_->push({Report::lost, u, question});
  }
  void close() { batch_->close(); }

 private:
  std::shared_ptr<app::Batcher<Report>> batch_;
};

}  // namespace

// ---- the panes ----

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
    if (e.GetKeyCode() == WXK_DELETE) delete_selection();
    else if (e.GetKeyCode() == WXK_F2 && GetSelections().size() == 1) EditLabel(GetSelections().front());
    else if (e.GetKeyCode() == WXK_F5) RefreshList();
    else e.Skip();
  });
}

RowData FileList::row_data(long row) const {
  const std::any data = GetItemData(row);
  if (const auto* d = std::any_cast<RowData>(&data)) return *d;
  return {kUp, ""};
}

void FileList::apply_selection_rule() {
  const auto selected = GetSelections();
  if (selected.size() > 1 && first_item >= 0 &&
      std::find(selected.begin(), selected.end(), first_item) != selected.end())
    SetItemState(first_item, 0, wxLIST_STATE_SELECTED);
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
  DeleteAllItems();
  data_store.clear();
  first_item = -1;
  if (drive_view()) {
    for (const auto& drive : platform::local_drives())
      add_row({from_utf8(drive.label)}, {kDrive, drive.root}, frame_->ext_map_imageId["partion"]);
    if (combo) combo->SetValue(wxString::FromUTF8("此电脑"));
    return;
  }
  add_row({".."}, {kUp, ".."}, frame_->ext_map_imageId["default_folder"]);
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
    add_row({from_utf8(name), "", time_of(e)}, {kFolder, name}, frame_->ext_map_imageId["default_folder"]);
  }
  for (const auto& e : files) {
    const std::string name = utf8_of(e.path().filename());
    std::error_code sec;
    const auto size = e.file_size(sec);
    add_row({from_utf8(name), from_utf8(app::bytes2human(static_cast<std::int64_t>(sec ? 0 : size))), time_of(e)},
            {kFile, name}, frame_->icon_of(name, true, work_path));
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
  const std::string path = workspace::free_name(platform::join_local(work_path, "新建文件夹"), [](const std::string& p) {
    std::error_code ec;
    return fs::exists(local_path(p), ec);
  });
  std::error_code ec;
  fs::create_directory(local_path(path), ec);
  if (ec) kit::mErrorDlg(from_utf8(ec.message()));
  RefreshList();
  const std::string name = utf8_of(local_path(path).filename());
  for (long row = 0; row < GetItemCount(); ++row)
    if (row_data(row).name == name) EditLabel(row);
}

void LocalFileList::rename_to(long row, const wxString& label) {
  const RowData d = row_data(row);
  const std::string name = to_utf8(label);
  if (name.empty() || name == d.name || (d.kind != kFolder && d.kind != kFile)) return;
  const std::string target = workspace::free_name(platform::join_local(work_path, name), [](const std::string& p) {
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

RemoteFileList::RemoteFileList(wxWindow* parent, SFTPFrame* frame) : FileList(parent, frame, "remote") {
  const char* titles[] = {"名称", "大小", "修改时间", "权限", "用户/用户组"};
  const int widths[] = {220, 60, 120, 90, 135};
  for (int i = 0; i < 5; ++i) InsertColumn(i, wxString::FromUTF8(titles[i]), wxLIST_FORMAT_LEFT, widths[i]);
}

std::string RemoteFileList::joined(const std::string& name) const { return workspace::entry_path(work_path, name); }

void RemoteFileList::InitList() {
  std::string home;
  try {
    home = std::string(app::trim(frame_->conn->recv("pwd")));
  } catch (const std::exception& e) {
    app::logger()->error("{}: pwd: {}", frame_->conn->host.get(), e.what());
    kit::mErrorDlg(from_utf8(e.what()));
  }
  if (home.empty() || !changedir(home)) RefreshList();
}

bool RemoteFileList::changedir(const std::string& path) {
  ssh::Sftp* sftp = frame_->browsing();
  if (!sftp) return false;
  try {
    sftp->chdir(path);
  } catch (const std::exception& e) {
    kit::mErrorDlg(from_utf8(e.what()));
    return false;
  }
  std::string folder = path;
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  work_path = folder;
  if (combo) combo->SetValue(from_utf8(work_path));
  RefreshList();
  return true;
}

void RemoteFileList::RefreshList() {
  ssh::Sftp* sftp = frame_->browsing();
  if (!sftp) return;  // the listing of the last live session stays
  DeleteAllItems();
  data_store.clear();
  first_item = -1;
  add_row({".."}, {kUp, ".."}, frame_->ext_map_imageId["default_folder"]);
  std::vector<ssh::sftp::NameEntry> entries;
  try {
    entries = sftp->listdir_attr(work_path);
  } catch (const std::exception& e) {
    kit::mErrorDlg(from_utf8(e.what()));
    return;
  }
  for (const auto& e : entries) {
    if (!show_hiden && !e.filename.empty() && e.filename.front() == '.') continue;
    int kind = kFile;
    int image = 0;
    if (e.attrs.is_dir()) {
      kind = kFolder;
      image = frame_->ext_map_imageId["default_folder"];
    } else if (e.attrs.is_link()) {
      try {
        const auto target = sftp->stat(joined(e.filename));
        kind = target.is_dir() ? kFolderLink : kFileLink;
        image = frame_->ext_map_imageId[target.is_dir() ? "default_folder" : "default_file"];
      } catch (const std::exception& ex) {
        app::logger()->error("{}: {}", joined(e.filename), ex.what());
        continue;
      }
    } else {
      image = frame_->icon_of(e.filename, false);
    }
    add_row({from_utf8(e.filename), from_utf8(app::bytes2human(static_cast<std::int64_t>(e.attrs.size))),
             from_utf8(app::int2time(double(e.attrs.mtime))), from_utf8(mode_text(e.attrs.permissions)),
             wxString::Format("%u:%u", e.attrs.uid, e.attrs.gid)},
            {kind, e.filename}, image);
  }
}

void RemoteFileList::open_row(long row) {
  const RowData d = row_data(row);
  if (d.kind == kFolder || d.kind == kFolderLink) {
    changedir(joined(d.name));
  } else if (d.kind == kUp && work_path != "/") {
    changedir(workspace::parent_path(work_path));
  }
}

std::vector<std::string> RemoteFileList::selected_paths() const {
  std::vector<std::string> out;
  for (long row : GetSelections()) {
    const RowData d = row_data(row);
    if (d.kind != kUp) out.push_back(joined(d.name));
  }
  return out;
}

void RemoteFileList::show_menu(long row) {
  if (row >= 0 && row_data(row).kind == kUp) return;
  const auto selected = GetSelections();
  wxMenu menu;
  auto refresh = [&] { menu_item(menu, "刷新", kit::get_image("refresh")); };
  auto create = [&] {
    menu_item(menu, "新建目录", stock(wxART_NEW_DIR, 20));
    menu_item(menu, "新建文件", stock(wxART_NEW, 20));
  };
  if (row < 0) {
    refresh();
    menu.AppendSeparator();
    create();
  } else if (selected.size() > 1) {
    menu_item(menu, "下载", kit::get_image("download"));
    refresh();
    menu.AppendSeparator();
    menu_item(menu, "删除", stock(wxART_DELETE, 16));
  } else {
    const int kind = row_data(row).kind;
    if (kind == kFolder || kind == kFolderLink)
      menu_item(menu, "打开", stock(wxART_FILE_OPEN, 20));
    else
      menu_item(menu, "编辑", kit::get_image("file_edit"));
    menu_item(menu, "下载", kit::get_image("download"));
    refresh();
    menu.AppendSeparator();
    menu_item(menu, "重命名", kit::get_image("rename"));
    menu_item(menu, "删除", stock(wxART_DELETE, 16));
    menu.AppendSeparator();
    menu_item(menu, "权限", kit::get_image("chmod"));
    menu_item(menu, "复制路径", kit::get_image("copy_path"));
    menu.AppendSeparator();
    create();
  }
  menu.Bind(wxEVT_MENU, [this, &menu](wxCommandEvent& e) { on_menu_item(menu.GetLabelText(e.GetId())); });
  PopupMenu(&menu);
}

void RemoteFileList::on_menu_item(const wxString& item) {
  const std::string text = to_utf8(item);
  const auto selected = GetSelections();
  const long row = selected.empty() ? -1 : selected.front();
  const RowData d = row >= 0 ? row_data(row) : RowData{kUp, ""};
  if (text == "刷新") {
    RefreshList();
  } else if (text == "打开") {
    if (row >= 0) changedir(joined(d.name));
  } else if (text == "复制路径") {
    if (row >= 0) copy_to_clipboard(joined(d.name));
  } else if (text == "新建目录") {
    new_entry(true);
  } else if (text == "新建文件") {
    new_entry(false);
  } else if (text == "重命名") {
    if (row >= 0) EditLabel(row);
  } else if (text == "删除") {
    delete_selection();
  } else if (text == "权限") {
    if (row >= 0) change_mode(row);
  } else if (text == "下载") {
    frame_->OnItemDropped(frame_->local, selected_paths());
  } else if (text == "编辑") {
    if (row < 0 || d.kind == kFolder || d.kind == kFolderLink || !frame_->browsing()) return;
    workspace::ui::file_edit::open_remote(frame_, frame_->conn, joined(d.name));
  }
}

void RemoteFileList::new_entry(bool folder) {
  ssh::Sftp* sftp = frame_->browsing();
  if (!sftp) return;
  auto exists = [sftp](const std::string& p) {
    try {
      sftp->lstat(p);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  };
  const std::string path = workspace::free_name(joined(folder ? "NewFolder" : "NewFile"), exists);
  try {
    if (folder)
      sftp->mkdir(path);
    else
      sftp->open_file(path, "w")->close();
  } catch (const std::exception& e) {
    app::logger()->error("{}: {}", path, e.what());
  }
  RefreshList();
  const std::string name = path.substr(path.rfind('/') + 1);
  for (long r = 0; r < GetItemCount(); ++r)
    if (row_data(r).name == name) EditLabel(r);
}

void RemoteFileList::rename_to(long row, const wxString& label) {
  const RowData d = row_data(row);
  const std::string name = to_utf8(label);
  if (name.empty() || name == d.name || d.kind == kUp) return;
  ssh::Sftp* sftp = frame_->browsing();
  if (!sftp) return;
  auto exists = [sftp](const std::string& p) {
    try {
      sftp->lstat(p);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  };
  const std::string target = workspace::free_name(joined(name), exists);
  try {
    sftp->rename(joined(d.name), target);
  } catch (const std::exception& e) {
    app::logger()->error("{} -> {}: {}", joined(d.name), target, e.what());
    return;
  }
  const std::string final_name = target.substr(target.rfind('/') + 1);
  SetItemText(row, from_utf8(final_name));
  SetItemData(row, RowData{d.kind, final_name});
}

void RemoteFileList::delete_selection(bool ask) {
  std::vector<RowData> rows;
  for (long row : GetSelections())
    if (row_data(row).kind != kUp) rows.push_back(row_data(row));
  if (rows.empty()) return;
  ssh::Sftp* sftp = frame_->browsing();
  if (!sftp) return;
  if (ask) {
    kit::mWarnDlg warn(wxString::FromUTF8("确认删除？"), wxString::FromUTF8("删除文件"));
    if (warn.ShowModal() != wxID_OK) return;
  }
  for (const auto& d : rows) {
    const std::string path = joined(d.name);
    try {
      if (d.kind == kFolder || d.kind == kFolderLink)
        frame_->conn->recv(workspace::remove_command(path));
      else
        sftp->remove(path);
    } catch (const std::exception& e) {
      kit::mErrorDlg(from_utf8(e.what()));
    }
  }
  RefreshList();
}

void RemoteFileList::change_mode(long row) {
  const RowData d = row_data(row);
  const std::string path = joined(d.name);
  std::string mode;
  try {
    mode = workspace::mode_string(frame_->conn->recv(workspace::mode_command(path))).value_or("");
  } catch (const std::exception& e) {
    kit::mErrorDlg(from_utf8(e.what()));
    return;
  }
  workspace::ui::file_chmod dlg(this, from_utf8(d.name), mode);
  if (dlg.ShowModal() != wxID_OK) return;
  try {
    if (const auto command = workspace::chmod_command(dlg.GetMod(), path)) frame_->conn->recv(*command);
  } catch (const std::exception& e) {
    kit::mErrorDlg(from_utf8(e.what()));
  }
  RefreshList();
}

// ---- the window ----

SFTPFrame* SFTPFrame::open(wxWindow* parent, const Session& session) {
  if (!session) return nullptr;
  std::shared_ptr<ssh::Sftp> browsing;
  try {
    browsing = session->get_sftp();
  } catch (const std::exception& e) {
    kit::mErrorDlg(wxString::FromUTF8("sftp连接失败：") + from_utf8(e.what()));
    return nullptr;
  }
  auto* frame = new SFTPFrame(session, std::move(browsing));
  (void)parent;  // a window of its own: no parent, so it outlives the opener's focus
  frame->CentreOnScreen();
  frame->Show();
  return frame;
}

SFTPFrame::SFTPFrame(const Session& session, std::shared_ptr<ssh::Sftp> browsing)
    : wxFrame(nullptr, wxID_ANY, wxString::FromUTF8("文件传输"), wxDefaultPosition, wxSize(900, 600)),
      conn(session),
      sftp(std::move(browsing)) {
  wxIcon icon;
  icon.CopyFromBitmap(kit::get_image("sftp"));
  SetIcon(icon);
  images = new wxImageList(16, 16, true);
  for (const char* key : {"default_file", "default_folder", "partion"}) {
    wxBitmap b = kit::get_image(key);
    if (b.GetWidth() != 16) b = wxBitmap(b.ConvertToImage().Rescale(16, 16, wxIMAGE_QUALITY_HIGH));
    ext_map_imageId[key] = images->Add(b);
  }

  splitter = new wxSplitterWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_LIVE_UPDATE | wxSP_3DSASH);
  splitter->SetMinimumPaneSize(20);
  auto* upper = new wxPanel(splitter);
  upper->SetBackgroundColour(*wxWHITE);
  auto* lower = new wxPanel(splitter);
  lower->SetBackgroundColour(*wxWHITE);

  std::vector<wxString> hosts;
  for (const auto& [host, s] : app::globals.multi_ssh_conn.snapshot()) hosts.push_back(from_utf8(host));
  session_choice = new kit::mChoice(upper, wxString::FromUTF8("当前会话"), hosts);
  session_choice->SetStringSelection(from_utf8(conn->host.get()));
  cb_all = new wxCheckBox(upper, wxID_ANY, wxString::FromUTF8("上传至全部会话"));
  cb_all->SetFont(wxFont(12, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false,
                         wxString::FromUTF8("微软雅黑")));
  auto* first_row = new wxBoxSizer(wxHORIZONTAL);
  first_row->Add(session_choice, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 5);
  first_row->Add(cb_all, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 15);

  auto* panes = new wxBoxSizer(wxHORIZONTAL);
  auto* local_box = new wxPanel(upper);
  auto* remote_box = new wxPanel(upper);
  local = new LocalFileList(local_box, this);
  remote = new RemoteFileList(remote_box, this);
  panes->Add(build_pane(local_box, local, true), 1, wxEXPAND | wxALL, 2);
  panes->Add(build_pane(remote_box, remote, false), 1, wxEXPAND | wxALL, 2);
  auto* upper_column = new wxBoxSizer(wxVERTICAL);
  upper_column->Add(first_row, 0, wxEXPAND | wxTOP | wxBOTTOM, 3);
  upper_column->Add(panes, 1, wxEXPAND);
  upper->SetSizer(upper_column);

  task_list = new kit::mHyperTreeList(
      lower,
      {wxString::FromUTF8("任务名称"), wxString::FromUTF8("状态"), wxString::FromUTF8("进度"),
       wxString::FromUTF8("总数据量"), wxString::FromUTF8("本地路径"), wxString::FromUTF8("远端路径"),
       wxString::FromUTF8("速度"), wxString::FromUTF8("剩余时间预估")});
  task_list->setColumnWidth({150, 80, 110, 80, 200, 200, 80, 100});
  task_list->root = task_list->AddRoot(wxString::FromUTF8("任务列表"));
  auto* lower_column = new wxBoxSizer(wxVERTICAL);
  lower_column->Add(task_list, 1, wxEXPAND);
  lower->SetSizer(lower_column);

  splitter->SplitHorizontally(upper, lower, -180);
  splitter->SetSashGravity(1.0);

  session_choice->choice->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
    switch_session(to_utf8(session_choice->GetStringSelection()));
  });
  upload_paths = [this](const std::vector<std::string>& paths) { upload(paths); };
  download_paths = [this](const std::vector<std::string>& paths) { download(paths); };
  task_list->Bind(wxEVT_DATAVIEW_ITEM_CONTEXT_MENU, [this](wxDataViewEvent& e) {
    if (!e.GetItem().IsOk()) return;
    kit::CellNode* row = task_list->node_of(e.GetItem());
    const std::unique_ptr<wxMenu> menu = task_menu(row);
    if (!menu) return;
    wxMenu* shown = menu.get();
    shown->Bind(wxEVT_MENU,
                [this, row, shown](wxCommandEvent& me) { on_task_menu(row, shown->GetLabelText(me.GetId())); });
    PopupMenu(shown);
  });
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
    // Unfinished transfers are the engineer's work: they end only when the engineer says so.
    if (e.CanVeto() && has_unfinished_tasks()) {
      kit::mWarnDlg ask(wxString::FromUTF8("还有未完成的传输任务，关闭窗口将停止这些任务，是否继续？"));
      if (ask.ShowModal() != wxID_OK) {
        e.Veto();
        return;
      }
    }
    // Every unfinished task ends quietly; a paused transfer is released.
    end_tasks();
    Destroy();
  });

  local->RefreshList();
  remote->InitList();
}

SFTPFrame::~SFTPFrame() {
  task_manager.close_all(all_tasks());
  if (observer_) static_cast<WindowObserver*>(observer_.get())->close();
  if (sftp) sftp->close();
  delete images;
}

bool SFTPFrame::has_unfinished_tasks() const {
  for (const auto& t : all_tasks()) {
    const auto s = t->status();
    if (s == transfer::Status::waiting || s == transfer::Status::running || s == transfer::Status::paused) return true;
  }
  return false;
}

void SFTPFrame::end_tasks() { task_manager.close_all(all_tasks()); }

void SFTPFrame::add_note_row(const std::string& text, const std::string& path) {
  task_list->addItem({wxString::FromUTF8(text), wxString::FromUTF8("已跳过"), "", "", from_utf8(path), "", "", ""});
}

void SFTPFrame::show_walk_notes(const workspace::WalkGuard& walk) {
  for (const auto& n : walk.notes()) add_note_row(n.text, n.path);
  if (walk.stopped()) kit::mMessageBox(wxString::FromUTF8(workspace::limit_note()));
}

// In the list's order, which is the order of the drops: "全部恢复" queues them that way.
std::vector<std::shared_ptr<transfer::Task>> SFTPFrame::all_tasks() const {
  std::vector<std::shared_ptr<transfer::Task>> out;
  for (const auto& row : task_list->root->children)
    if (const auto found = tasks.find(row.get()); found != tasks.end()) out.push_back(found->second);
  return out;
}

std::shared_ptr<transfer::TaskObserver> SFTPFrame::observer() {
  if (!observer_)
    observer_ = std::make_shared<WindowObserver>(life_.poster(), [this](std::vector<WindowObserver::Report>&& items) {
      bool relist = false;
      for (auto& r : items) {
        switch (r.kind) {
          case WindowObserver::Report::row: apply(r.update); break;
          case WindowObserver::Report::remote_changed: relist = true; break;
          case WindowObserver::Report::failed: break;  // logged by the task; the row says "异常"
          case WindowObserver::Report::lost: {
            // The failed task's own session, which need not be the window's (an upload to
            // every session); a task deleted meanwhile asks nothing.
            const auto row = rows_by_id_.find(r.update.task);
            const auto task = row == rows_by_id_.end() ? tasks.end() : tasks.find(row->second);
            if (task == tasks.end()) break;
            kit::mWarnDlg ask(from_utf8(r.text), wxString::FromUTF8("连接异常"));
            if (ask.ShowModal() == wxID_OK)
              std::thread([session = task->second->conn(), post = life_.poster()] {
                const std::string failure = transfer::reconnect(*session);
                if (!failure.empty()) post([failure] { kit::mErrorDlg(from_utf8(failure)); });
              }).detach();
            break;
          }
        }
      }
      if (relist && sftp) remote->RefreshList();
    });
  return observer_;
}

void SFTPFrame::add_task_row(const std::shared_ptr<transfer::Task>& task, const std::string& name,
                             std::uint64_t size, const std::string& local_path, const std::string& remote_path) {
  auto* gauge = new kit::mGauge(task_list, wxSize(100, 18));
  gauge->Hide();
  kit::CellNode* row = task_list->addItem({from_utf8(name), wxString::FromUTF8("等待"), gauge,
                                           from_utf8(app::bytes2human(static_cast<std::int64_t>(size))),
                                           from_utf8(local_path), from_utf8(remote_path), "", ""});
  tasks[row] = task;
  gauges[row] = gauge;
  rows_by_id_[task->id()] = row;
  set_icon(row);
  task_manager.add_task(task);
}

void SFTPFrame::apply(const transfer::RowUpdate& u) {
  const auto found = rows_by_id_.find(u.task);
  if (found == rows_by_id_.end()) return;
  kit::CellNode* row = found->second;
  if (u.child) {
    const auto& children = child_rows_[u.task];
    const auto child = children.find(*u.child);
    if (child == children.end()) return;
    if (u.status) task_list->SetItemText(child->second, 1, from_utf8(*u.status));
    if (u.progress) task_list->SetItemText(child->second, 2, from_utf8(*u.progress));
    task_list->refresh_node(child->second);
    return;
  }
  if (u.status) task_list->SetItemText(row, 1, from_utf8(*u.status));
  if (u.gauge) gauges[row]->SetValue(*u.gauge, from_utf8(u.progress.value_or("")));
  if (u.total) task_list->SetItemText(row, 3, from_utf8(*u.total));
  if (u.speed) task_list->SetItemText(row, 6, from_utf8(*u.speed));
  if (u.remaining) task_list->SetItemText(row, 7, from_utf8(*u.remaining));
  task_list->refresh_node(row);
}

void SFTPFrame::upload(const std::vector<std::string>& local_paths) {
  if (cb_all->IsChecked()) {
    upload_all(local_paths);
    return;
  }
  ssh::Sftp* browsing_sftp = browsing();
  if (!browsing_sftp) return;
  const std::string remote_root = remote->work_path;
  for (const auto& p : local_paths) {
    const fs::path path = local_path(p);
    std::error_code ec;
    const std::string name = utf8_of(path.filename());
    if (fs::is_directory(path, ec)) {
      // A folder that cannot be made (most often: it exists) is not reported; its files then
      // fail on their own if they must.
      workspace::WalkGuard walk;
      const auto jobs = transfer::expand_upload(
          path, remote_root,
          [browsing_sftp](const std::string& dir) {
            try {
              browsing_sftp->mkdir(dir);
            } catch (const std::exception& e) {
              app::logger()->debug("{}: {}", dir, e.what());
            }
          },
          &walk);
      show_walk_notes(walk);
      for (const auto& job : jobs)
        add_task_row(std::make_shared<transfer::sftp_task>("upload", conn, job.local, job.remote, job.size, observer()),
                     utf8_of(job.local.filename()), job.size, utf8_of(job.local), job.remote);
    } else {
      const auto size = fs::file_size(path, ec);
      const std::string remote_path = workspace::entry_path(remote_root, name);
      add_task_row(std::make_shared<transfer::sftp_task>("upload", conn, path, remote_path, ec ? 0 : size, observer()),
                   name, ec ? 0 : size, p, remote_path);
    }
  }
  remote->RefreshList();
}

void SFTPFrame::download(const std::vector<std::string>& remote_paths) {
  if (local->drive_view()) return;
  ssh::Sftp* browsing_sftp = browsing();
  if (!browsing_sftp) return;
  const fs::path local_root = local_path(local->work_path);
  for (const auto& p : remote_paths) {
    std::vector<transfer::FileJob> jobs;
    try {
      const auto attrs = browsing_sftp->stat(p);  // links followed
      if (attrs.is_dir()) {
        workspace::WalkGuard walk;
        jobs = transfer::expand_download(*browsing_sftp, p, local_root, &walk);
        show_walk_notes(walk);
      }
      else if (auto job = transfer::download_job(p, attrs.size, local_root, attrs.mtime))
        jobs.push_back(*job);
    } catch (const std::exception& e) {
      kit::mErrorDlg(from_utf8(e.what()));
      continue;
    }
    for (const auto& job : jobs)
      add_task_row(std::make_shared<transfer::sftp_task>("download", conn, job.local, job.remote, job.size, observer(),
                                                         job.mtime),
                   utf8_of(job.local.filename()), job.size, utf8_of(job.local), job.remote);
  }
}

std::unique_ptr<wxMenu> SFTPFrame::task_menu(kit::CellNode* row) const {
  const auto found = tasks.find(row);
  if (found == tasks.end()) return nullptr;  // child rows have no menu
  auto menu = std::make_unique<wxMenu>();
  const bool paused = found->second->status() == transfer::Status::paused;
  menu->Append(wxID_ANY, wxString::FromUTF8(paused ? "恢复" : "暂停"));
  menu->Append(wxID_ANY, wxString::FromUTF8(paused ? "全部恢复" : "全部暂停"));
  menu->AppendSeparator();
  menu->Append(wxID_ANY, wxString::FromUTF8("删除任务"));
  menu->Append(wxID_ANY, wxString::FromUTF8("重启任务"));
  menu->AppendSeparator();
  menu->Append(wxID_ANY, wxString::FromUTF8("清除已完成的作业"));
  return menu;
}

void SFTPFrame::forget_row(kit::CellNode* row) {
  const auto found = tasks.find(row);
  if (found == tasks.end()) return;
  rows_by_id_.erase(found->second->id());
  child_rows_.erase(found->second->id());
  gauges.erase(row);
  tasks.erase(found);
  task_list->Delete(row);
}

void SFTPFrame::on_task_menu(kit::CellNode* row, const wxString& item) {
  const auto found = tasks.find(row);
  if (found == tasks.end()) return;
  const auto task = found->second;
  const std::string text = to_utf8(item);
  if (text == "暂停") {
    task_manager.pause_task(task);
  } else if (text == "恢复") {
    task_manager.add_task(task);
  } else if (text == "全部暂停") {
    task_manager.pause_all(all_tasks());
  } else if (text == "全部恢复") {
    task_manager.resume_all(all_tasks());
  } else if (text == "删除任务") {
    kit::mWarnDlg ask(wxString::FromUTF8("确认要删除任务吗？"));
    if (ask.ShowModal() != wxID_OK) return;
    task_manager.delete_task(task);
    forget_row(row);
  } else if (text == "重启任务") {
    task_manager.restart_task(task);
  } else if (text == "清除已完成的作业") {
    task_list->Freeze();
    std::vector<kit::CellNode*> finished;
    for (const auto& [r, t] : tasks)
      if (t->status() == transfer::Status::finished) finished.push_back(r);
    for (kit::CellNode* r : finished) {
      task_manager.delete_task(tasks[r]);
      forget_row(r);
    }
    task_list->Thaw();
  }
}

wxPanel* SFTPFrame::build_pane(wxWindow* parent, FileList* list, bool local_side) {
  auto* panel = static_cast<wxPanel*>(parent);
  list->SetImageList(images, wxIMAGE_LIST_SMALL);
  list->combo = new wxBitmapComboBox(panel, wxID_ANY, "", wxDefaultPosition, wxSize(-1, 20), 0, nullptr,
                                     wxTE_PROCESS_ENTER);
  if (local_side) {
    const std::pair<const char*, const char*> entries[] = {
        {"桌面", "path_desktop"}, {"此电脑", "path_computer"}, {"下载", "path_download"}, {"文档", "path_document"}};
    for (const auto& [text, icon] : entries) list->combo->Append(wxString::FromUTF8(text), kit::get_image(icon));
    list->combo->SetSelection(0);
  } else {
    list->combo->Append("/root", kit::get_image("default_folder"));
  }
  auto* bt_refresh = list->bt_refresh = new kit::mBitmapButton(panel, "refresh", wxString::FromUTF8("刷新"));
  auto* bt_hidden = list->bt_hidden =
      new kit::mPlateButton(panel, "file_showall", "", wxDefaultSize, kit::PB_STYLE_TOGGLE);
  bt_hidden->SetToolTip(wxString::FromUTF8("显示隐藏"));
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(list->combo, 1, wxALIGN_CENTER_VERTICAL);
  row->Add(bt_refresh, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 3);
  row->Add(bt_hidden, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 3);
  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(row, 0, wxEXPAND | wxBOTTOM, 2);
  column->Add(list, 1, wxEXPAND);
  panel->SetSizer(column);

  bt_refresh->Bind(wxEVT_BUTTON, [list](wxCommandEvent&) { list->RefreshList(); });
  // The plate button in toggle style reports its clicks as toggle events.
  bt_hidden->Bind(wxEVT_TOGGLEBUTTON, [list, bt_hidden](wxCommandEvent&) {
    list->show_hiden = bt_hidden->IsPressed();
    list->RefreshList();
  });
  if (local_side) {
    auto* pane = static_cast<LocalFileList*>(list);
    list->combo->Bind(wxEVT_COMBOBOX, [pane](wxCommandEvent& e) {
      const std::string chosen = to_utf8(e.GetString());
      try {
        if (chosen == "桌面") pane->work_path = platform::desktop_folder();
        else if (chosen == "文档") pane->work_path = platform::documents_folder();
        else if (chosen == "下载") pane->work_path = platform::downloads_folder();
        else if (chosen == "此电脑") pane->work_path.clear();
      } catch (const std::exception& ex) {
        kit::mErrorDlg(from_utf8(ex.what()));
      }
      pane->CallAfter([pane] { pane->RefreshList(); });
    });
    list->combo->Bind(wxEVT_TEXT_ENTER, [pane](wxCommandEvent&) {
      const std::string typed = to_utf8(pane->combo->GetValue());
      std::error_code ec;
      if (fs::is_directory(local_path(typed), ec)) pane->work_path = typed;
      pane->RefreshList();
    });
  } else {
    auto* pane = static_cast<RemoteFileList*>(list);
    list->combo->Bind(wxEVT_TEXT_ENTER, [pane](wxCommandEvent&) { pane->changedir(to_utf8(pane->combo->GetValue())); });
    list->combo->Bind(wxEVT_COMBOBOX, [pane](wxCommandEvent& e) { pane->changedir(to_utf8(e.GetString())); });
  }
  return panel;
}

int SFTPFrame::icon_of(const std::string& name, bool local_file, const std::string& folder) {
  const auto dot = name.rfind('.');
  std::string key = dot == std::string::npos ? "" : name.substr(dot);
  if (local_file && key == ".exe") key = name;
  return icon_by_key(key, name, local_file, folder);
}

int SFTPFrame::icon_by_key(const std::string& key, const std::string& name, bool local_file,
                           const std::string& folder) {
  if (key.empty()) return ext_map_imageId["default_file"];
  if (const auto found = ext_map_imageId.find(key); found != ext_map_imageId.end()) return found->second;
  const wxIcon icon = local_file ? kit::get_windows_icon(from_utf8(name), from_utf8(folder))
                                 : kit::get_linux_icon(from_utf8(name));
  if (!icon.IsOk()) return ext_map_imageId[key] = ext_map_imageId["default_file"];
  return ext_map_imageId[key] = images->Add(kit::icon2bitmap(icon, wxSize(16, 16)));
}

void SFTPFrame::OnItemDropped(FileList* target, const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  if (target == remote) {
    if (upload_paths) upload_paths(paths);
  } else if (download_paths) {
    download_paths(paths);
  }
}

ssh::Sftp* SFTPFrame::browsing() {
  if (sftp) return sftp.get();
  kit::mErrorDlg(wxString::FromUTF8("连接异常"));
  return nullptr;
}

void SFTPFrame::switch_session(const std::string& host) {
  const Session next = app::globals.multi_ssh_conn.find(host);
  if (!next) return;
  if (sftp) sftp->close();
  sftp = nullptr;
  conn = next;
  if (!conn->is_connected()) {
    kit::mErrorDlg(wxString::FromUTF8("连接异常"));
    return;
  }
  try {
    sftp = conn->get_sftp();
  } catch (const std::exception& e) {
    kit::mErrorDlg(from_utf8(e.what()));
    return;
  }
  remote->InitList();
}

// ---- uploads to every session, task row icons ----

void SFTPFrame::upload_all(const std::vector<std::string>& local_paths) {
  std::vector<fs::path> dropped;
  for (const auto& p : local_paths) dropped.push_back(local_path(p));
  workspace::WalkGuard walk;
  const auto entries = transfer::walk_dropped(dropped, &walk);
  show_walk_notes(walk);
  const fs::path local_root = local_path(local->work_path);
  const std::string remote_root = remote->work_path;
  // The liveness tests run here, on the GUI thread, as the drop's other remote look-ups do.
  for (const auto& session : transfer::live_sessions(app::globals.multi_ssh_conn.snapshot())) {
    auto task = std::make_shared<transfer::upload_task>(session, entries, observer());
    task->set_roots(local_root, remote_root);
    auto* gauge = new kit::mGauge(task_list, wxSize(100, 18));
    gauge->Hide();
    kit::CellNode* row = task_list->addItem({from_utf8(session->host.get()), wxString::FromUTF8("等待"), gauge,
                                             from_utf8(app::bytes2human(static_cast<std::int64_t>(task->total_size()))),
                                             from_utf8(utf8_of(local_root)), from_utf8(remote_root), "", ""});
    auto& children = child_rows_[task->id()];
    for (const auto& child : task->children())
      children[utf8_of(child.local)] =
          task_list->addItem({from_utf8(child.name), wxString::FromUTF8("等待"), "0%",
                              from_utf8(app::bytes2human(static_cast<std::int64_t>(child.size))),
                              from_utf8(utf8_of(child.local)), from_utf8(child.remote)},
                             row);
    tasks[row] = task;
    gauges[row] = gauge;
    rows_by_id_[task->id()] = row;
    task_manager.add_task(task);
  }
}

void SFTPFrame::set_icon(kit::CellNode* row) {
  const std::string name = to_utf8(row->text(0));
  const auto dot = name.rfind('.');
  const std::string key = dot == std::string::npos ? "" : name.substr(dot);
  const std::string folder = utf8_of(local_path(to_utf8(row->text(4))).parent_path());
  const int image = icon_by_key(key, name, true, folder);
  // The task list draws from its own bitmaps: they follow the shared image list.
  for (int i = static_cast<int>(task_list->images.size()); i < images->GetImageCount(); ++i)
    task_list->images.push_back(images->GetBitmap(i));
  task_list->SetItemImage(row, image);
}

}  // namespace harbix::transfer::ui
