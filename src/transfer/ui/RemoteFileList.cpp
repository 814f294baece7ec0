#include "transfer/ui/RemoteFileList.h"

#include <wx/menu.h>

#include "app/logging.h"
#include "app/utils.h"
#include "kit/Images.h"
#include "kit/dialogs.h"
#include "kit/mBitmapButton.h"
#include "kit/mPlateButton.h"
#include "remote/file_ops.h"
#include "remote/paths.h"
#include "ssh/error.h"
#include "ssh/sftp.h"
#include "ssh/ssh_client.h"
#include "transfer/ui/SFTPFrame.h"
#include "transfer/ui/pane_text.h"
#include "workspace/file_text.h"
#include "workspace/ui/file_edit.h"
#include "workspace/ui/scp_panel.h"

namespace harbix::transfer::ui {
namespace {

using remote::Context;
using remote::Result;
using remote::SftpListing;

// A listing and what a request did before it (the path it made, the failures of a delete).
struct Listed {
  SftpListing listing;
  std::string path;
  std::vector<std::string> failures;
};

// What opening a session found.
struct Opened {
  std::shared_ptr<ssh::Sftp> sftp;
  SftpListing listing;
  std::string error;  // "pwd" or the home folder failed: shown, the root is listed instead
};

int row_kind(remote::EntryKind kind) {
  switch (kind) {
    case remote::EntryKind::folder:
      return kFolder;
    case remote::EntryKind::folder_link:
      return kFolderLink;
    case remote::EntryKind::file_link:
      return kFileLink;
    case remote::EntryKind::file:
      break;
  }
  return kFile;
}

void show_error(const std::string& text) { kit::mErrorDlg(from_utf8(text)); }

}  // namespace

RemoteFileList::RemoteFileList(wxWindow* parent, SFTPFrame* frame)
    : FileList(parent, frame, "remote"), requests_(life_.poster(), [this](bool b) { set_busy(b); }) {
  const char* titles[] = {"名称", "大小", "修改时间", "权限", "用户/用户组"};
  const int widths[] = {220, 60, 120, 90, 135};
  for (int i = 0; i < 5; ++i) InsertColumn(i, wxString::FromUTF8(titles[i]), wxLIST_FORMAT_LEFT, widths[i]);
}

std::string RemoteFileList::joined(const std::string& name) const { return remote::entry_path(work_path, name); }

std::shared_ptr<ssh::Sftp> RemoteFileList::browsing() const {
  if (frame_->sftp) return frame_->sftp;
  if (!opening_) kit::mErrorDlg(wxString::FromUTF8("连接异常"));
  return nullptr;
}

void RemoteFileList::set_busy(bool busy) {
  if (activity) {
    activity->Show(busy);
    if (busy)
      activity->Start();
    else
      activity->Stop();
    if (GetParent()) GetParent()->Layout();
  }
  if (bt_refresh) bt_refresh->Enable(!busy);
  if (bt_hidden) bt_hidden->Enable(!busy);
}

void RemoteFileList::show_listing(const SftpListing& listing) {
  for (const auto& broken : listing.broken_links) app::logger()->error("{}", broken);
  work_path = listing.folder;
  if (combo) combo->SetValue(from_utf8(work_path));
  Freeze();
  clear_rows();
  add_row({".."}, {kUp, ".."}, frame_->icons["default_folder"]);
  for (const auto& e : listing.entries) {
    const int kind = row_kind(e.kind);
    const int image = kind == kFolder || kind == kFolderLink ? frame_->icons["default_folder"]
                      : kind == kFileLink                    ? frame_->icons["default_file"]
                                                             : frame_->icons.icon_of(e.name, false);
    add_row({from_utf8(e.name), from_utf8(app::bytes2human(static_cast<std::int64_t>(e.attrs.size))),
             from_utf8(app::int2time(double(e.attrs.mtime))), from_utf8(remote::mode_text(e.attrs.permissions)),
             wxString::Format("%u:%u", e.attrs.uid, e.attrs.gid)},
            {kind, e.name}, image);
  }
  Thaw();
}

void RemoteFileList::RefreshList() { list(false); }

void RemoteFileList::relist() {
  // Never in place of the engineer's own request, which lists anyway.
  if (frame_->sftp && !busy()) list(true);
}

void RemoteFileList::list(bool quiet) {
  auto sftp = browsing();
  if (!sftp) return;  // the listing of the last live session stays
  const std::string folder = work_path;
  const bool hidden = show_hiden;
  requests_.run<SftpListing>(
      [sftp, folder, hidden](const Context& c) { return remote::list_folder(*sftp, folder, hidden, c); },
      [this, quiet, folder](Result<SftpListing> r) {
        if (!r) {
          if (quiet) return app::logger()->error("ls {}: {}", folder, r.error());
          return show_error(r.error());
        }
        show_listing(r.value());
      },
      {"ls " + folder});
}

void RemoteFileList::changedir(const std::string& path) {
  auto sftp = browsing();
  if (!sftp) return;
  const bool hidden = show_hiden;
  requests_.run<SftpListing>(
      [sftp, path, hidden](const Context& c) { return remote::change_folder(*sftp, path, hidden, c); },
      [this](Result<SftpListing> r) {
        if (!r) return show_error(r.error());
        show_listing(r.value());
      },
      {"cd " + path});
}

void RemoteFileList::InitList() {
  auto sftp = browsing();
  if (!sftp) return;
  const Session conn = frame_->conn;
  const std::string folder = work_path;
  const bool hidden = show_hiden;
  requests_.run<Opened>(
      [conn, sftp, folder, hidden](const Context& c) {
        Opened o;
        try {
          o.listing = remote::change_folder(*sftp, remote::home_folder(conn, c), hidden, c);
          return o;
        } catch (const ssh::Error& e) {
          if (e.kind() == ssh::Error::Kind::timeout || e.kind() == ssh::Error::Kind::lost) throw;
          o.error = e.what();
        }
        o.listing = remote::list_folder(*sftp, folder, hidden, c);
        return o;
      },
      [this](Result<Opened> r) {
        if (!r) return show_error(r.error());
        if (!r->error.empty()) show_error(r->error);
        show_listing(r->listing);
      },
      {"pwd"});
}

void RemoteFileList::start_session(const Session& session, bool check_alive,
                                   std::function<void(const std::string&)> failed) {
  const bool hidden = show_hiden;
  opening_ = true;
  requests_.run<Opened>(
      [session, check_alive, hidden](const Context& c) {
        if (check_alive && !session->linkok()) throw std::runtime_error("连接异常");
        Opened o;
        o.sftp = remote::open_browsing(session, c);
        std::string home;
        try {
          home = remote::home_folder(session, c);
          o.listing = remote::change_folder(*o.sftp, home, hidden, c);
          return o;
        } catch (const ssh::Error& e) {
          if (e.kind() == ssh::Error::Kind::timeout || e.kind() == ssh::Error::Kind::lost) throw;
          app::logger()->error("{}: pwd: {}", session->host.get(), e.what());
          o.error = e.what();
        }
        o.listing = remote::list_folder(*o.sftp, "/", hidden, c);
        return o;
      },
      [this, session, failed = std::move(failed)](Result<Opened> r) {
        opening_ = false;
        if (!r) {
          if (failed) failed(r.error());
          return;
        }
        // The session the window chose meanwhile is the one this request was for: a newer
        // choice would have superseded it.
        frame_->conn = session;
        frame_->sftp = r->sftp;
        if (!r->error.empty()) show_error(r->error);
        show_listing(r->listing);
      },
      {"sftp " + session->host.get(), remote::Span::quick});
}

void RemoteFileList::open_row(long row) {
  const RowData d = row_data(row);
  if (d.kind == kFolder || d.kind == kFolderLink) {
    changedir(joined(d.name));
  } else if (d.kind == kUp && work_path != "/") {
    changedir(remote::parent_path(work_path));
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
    if (row < 0 || d.kind == kFolder || d.kind == kFolderLink) return;
    edit(joined(d.name));
  }
}

void RemoteFileList::new_entry(bool folder) {
  auto sftp = browsing();
  if (!sftp) return;
  const std::string dir = work_path;
  const std::string wanted = joined(folder ? "NewFolder" : "NewFile");
  const bool hidden = show_hiden;
  requests_.run<Listed>(
      [sftp, dir, wanted, folder, hidden](const Context& c) {
        Listed out;
        try {
          out.path = remote::make_entry(*sftp, wanted, folder, c);
        } catch (const ssh::SftpError& e) {
          // The server refused (no permission, ...): logged, the folder listed anyway.
          app::logger()->error("{}: {}", wanted, e.what());
        }
        out.listing = remote::list_folder(*sftp, dir, hidden, c);
        return out;
      },
      [this](Result<Listed> r) {
        if (!r) return show_error(r.error());
        show_listing(r->listing);
        if (r->path.empty()) return;
        if (const long at = row_named(remote::remote_name(r->path)); at >= 0) EditLabel(at);
      },
      {folder ? "mkdir" : "touch"});
}

void RemoteFileList::rename_to(long row, const wxString& label) {
  const RowData d = row_data(row);
  const std::string name = to_utf8(label);
  if (name.empty() || name == d.name || d.kind == kUp) return;
  auto sftp = browsing();
  if (!sftp) return;
  const std::string from = joined(d.name);
  const std::string wanted = joined(name);
  requests_.run<std::string>(
      [sftp, from, wanted](const Context& c) { return remote::rename_entry(*sftp, from, wanted, c); },
      [this, from, old_name = d.name, kind = d.kind](Result<std::string> r) {
        if (!r) {
          // A server's refusal is only logged; a link that gave no answer is said.
          app::logger()->error("mv {}: {}", from, r.error());
          if (r.failure().timed_out) show_error(r.error());
          return;
        }
        const long at = row_named(old_name);
        if (at < 0) return;
        const std::string final_name = remote::remote_name(r.value());
        SetItemText(at, from_utf8(final_name));
        SetItemData(at, RowData{kind, final_name});
      },
      {"mv " + from});
}

void RemoteFileList::delete_selection(bool ask) {
  std::vector<remote::DeleteItem> items;
  for (long row : GetSelections()) {
    const RowData d = row_data(row);
    if (d.kind != kUp) items.push_back({joined(d.name), d.kind == kFolder || d.kind == kFolderLink});
  }
  if (items.empty()) return;
  auto sftp = browsing();
  if (!sftp) return;
  if (ask) {
    kit::mWarnDlg warn(wxString::FromUTF8("确认删除？"), wxString::FromUTF8("删除文件"));
    if (warn.ShowModal() != wxID_OK) return;
  }
  const Session conn = frame_->conn;
  const std::string dir = work_path;
  const bool hidden = show_hiden;
  requests_.run<Listed>(
      [conn, sftp, items, dir, hidden](const Context& c) {
        Listed out;
        out.failures = remote::delete_entries(conn, sftp.get(), items, c);
        out.listing = remote::list_folder(*sftp, dir, hidden, c);
        return out;
      },
      [this](Result<Listed> r) {
        if (!r) return show_error(r.error());
        show_listing(r->listing);
        for (const auto& failure : r->failures) show_error(failure);
      },
      {"rm -rf", remote::Span::long_});
}

void RemoteFileList::change_mode(long row) {
  const RowData d = row_data(row);
  const std::string path = joined(d.name);
  const Session conn = frame_->conn;
  if (!conn) return;
  requests_.run<std::string>([conn, path](const Context& c) { return remote::read_mode(conn, path, c); },
                             [this, conn, path, name = d.name](Result<std::string> r) {
                               if (!r) return show_error(r.error());
                               workspace::ui::file_chmod dlg(this, from_utf8(name), r.value());
                               if (dlg.ShowModal() != wxID_OK) return;
                               const std::string digits = dlg.GetMod();
                               auto sftp = frame_->sftp;
                               const std::string dir = work_path;
                               const bool hidden = show_hiden;
                               requests_.run<Listed>(
                                   [conn, sftp, digits, path, dir, hidden](const Context& c) {
                                     remote::set_mode(conn, digits, path, c);
                                     Listed out;
                                     if (sftp) out.listing = remote::list_folder(*sftp, dir, hidden, c);
                                     return out;
                                   },
                                   [this](Result<Listed> done) {
                                     if (!done) return show_error(done.error());
                                     if (frame_->sftp) show_listing(done->listing);
                                   },
                                   {"chmod -R", remote::Span::long_});
                             },
                             {"ls -dlL " + path});
}

void RemoteFileList::edit(const std::string& path) {
  if (!browsing()) return;
  const Session conn = frame_->conn;
  requests_.run<remote::EditorFile>(
      [conn, path](const Context& c) { return remote::read_for_editor(conn, path, c); },
      [this, conn, path](Result<remote::EditorFile> r) {
        if (!r) {
          app::logger()->error("{}: {}: {}", conn->host.get(), path, r.error());
          return show_error(r.error());
        }
        const workspace::FileText text = workspace::decode_file_text(r->bytes, r->file_output, path);
        if (!r->text || text.verdict == workspace::TextVerdict::binary) {
          kit::mMessageBox(wxString::FromUTF8("不支持的文件类型"));
          return;
        }
        auto* editor = new workspace::ui::file_edit(frame_, path, conn, "", from_utf8(path),
                                                    [post = life_.poster(), this] { post([this] { RefreshList(); }); });
        editor->load(text);
        if (!r->bytes.empty() && editor->stc->GetLength() == 0) {  // never an empty editor for a file with text
          editor->Destroy();
          kit::mMessageBox(wxString::FromUTF8("不支持的编码"));
          return;
        }
        editor->Show();
      },
      {"cat " + path, remote::Span::long_});
}

}  // namespace harbix::transfer::ui
