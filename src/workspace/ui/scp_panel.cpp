#include "workspace/ui/scp_panel.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <future>
#include <filesystem>
#include <thread>
#include <utility>

#include <wx/activityindicator.h>
#include <wx/artprov.h>
#include <wx/checkbox.h>
#include <wx/clipbrd.h>
#include <wx/dialog.h>
#include <wx/dnd.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/tglbtn.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <fmt/format.h>

#include "app/delivery.h"
#include "app/globals.h"
#include "app/logging.h"
#include "app/settings.h"
#include "app/text.h"
#include "app/utils.h"
#include "app/validate.h"
#include "editor/ui/file_edit.h"
#include "kit/FileRenderer.h"
#include "kit/Images.h"
#include "kit/SSH_ULC.h"
#include "kit/dialogs.h"
#include "kit/file_icons.h"
#include "kit/mBitmapButton.h"
#include "kit/mButton.h"
#include "kit/mGauge.h"
#include "kit/mHyperTreeList.h"
#include "kit/mPlateButton.h"
#include "kit/mtooltip.h"
#include "kit/popups.h"
#include "kit/questions.h"
#include "remote/file_ops.h"
#include "ssh/sftp.h"
#include "ssh/ssh_client.h"
#include "workspace/browser_upload.h"
#include "workspace/remote_listing.h"
#include "workspace/remote_paths.h"
#include "workspace/ui/ssh_panel.h"

namespace harbix::workspace::ui {
namespace {

wxString from_utf8(const std::string& s) { return wxString::FromUTF8(s); }
std::string to_utf8(const wxString& s) { return std::string(s.utf8_str()); }

constexpr int kFolderImage = 0, kFileImage = 1, kUpImage = 2;

// Drops onto the listing upload into the browse folder.
class FileDropTarget : public wxFileDropTarget {
 public:
  explicit FileDropTarget(scp_panel* panel) : panel_(panel) {}
  bool OnDropFiles(wxCoord, wxCoord, const wxArrayString& names) override {
    std::vector<std::string> paths;
    for (const auto& name : names) paths.push_back(to_utf8(name));
    panel_->upload(std::move(paths));
    return true;
  }

 private:
  scp_panel* panel_;
};

}  // namespace

// A listing, and what the action before it said.
struct Listed {
  std::string folder;
  std::vector<remote::ListingRow> rows;
  std::string failure;
};

scp_panel::scp_panel(wxWindow* parent, ssh_panel* workspace)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_THEME),
      workspace_(workspace),
      requests_(life_.poster(), [this](bool busy) { set_busy(busy); }) {
  SetBackgroundColour(*wxWHITE);
  bt_refresh = new kit::mBitmapButton(this, "refresh", wxString::FromUTF8("刷新"));
  bt_up = new kit::mBitmapButton(this, "ssh_back", wxString::FromUTF8("上级目录"));
  bt_mkdir = new kit::mBitmapButton(
      this, kit::BitmapSource(wxArtProvider::GetBitmap(wxART_NEW_DIR, wxART_TOOLBAR, wxSize(18, 18))),
      wxString::FromUTF8("新建目录"));
  bt_newfile = new kit::mBitmapButton(
      this, kit::BitmapSource(wxArtProvider::GetBitmap(wxART_NEW, wxART_TOOLBAR, wxSize(16, 16))),
      wxString::FromUTF8("新建文件"));
  bt_hidden = new kit::mPlateButton(this, "file_showall", "", wxDefaultSize, kit::PB_STYLE_TOGGLE);
  bt_hidden->SetToolTip(wxString::FromUTF8("显示隐藏"));
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  for (wxWindow* b : std::initializer_list<wxWindow*>{bt_refresh, bt_up, bt_mkdir, bt_newfile})
    buttons->Add(b, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 3);
  activity = new wxActivityIndicator(this, wxID_ANY, wxDefaultPosition, wxSize(16, 16));
  activity->Hide();
  buttons->Add(activity, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 6);
  buttons->AddStretchSpacer();
  buttons->Add(bt_hidden, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 3);

  path_box = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxBORDER_SIMPLE | wxTE_PROCESS_ENTER);
  path_box->SetForegroundColour(wxColour(150, 150, 150));
  path_box->SetMinSize(wxSize(-1, 26));
  path_box->SetFont(wxFont(9, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false,
                           wxString::FromUTF8("微软雅黑")));

  tree = new kit::mHyperTreeList(this,
                                 {wxString::FromUTF8("名称"), wxString::FromUTF8("大小"), wxString::FromUTF8("类型"),
                                  wxString::FromUTF8("修改时间"), wxString::FromUTF8("权限"),
                                  wxString::FromUTF8("用户/用户组")},
                                 false);
  tree->setColumnWidth({220, 60, 50, 100, 80, 135});
  tree->setImageList({kit::get_image("default_folder"), kit::get_image("default_file"),
                      wxArtProvider::GetBitmap(wxART_GO_DIR_UP, wxART_OTHER, wxSize(16, 16))});
  ext_map_imageId = {{"default_folder", kFolderImage}, {"default_file", kFileImage}, {"goback", kUpImage}};
  tree->root = tree->AddRoot("");
  add_up_row();
  tree->SetDropTarget(new FileDropTarget(this));
  tip = new kit::mtooltip(this);
  // Upload progress of every drop, one redraw per row and turn of the GUI loop.
  status_ = workspace_->sftp_status;
  progress_ = std::make_shared<app::Batcher<UploadShown>>(
      life_.poster(), [this](std::vector<UploadShown>&& items, std::size_t) {
        std::map<long, UploadShown> last;
        for (auto& s : items) last[s.row] = std::move(s);
        for (auto& [row, s] : last) {
          if (!popup) continue;
          if (auto found = popup->ulc_ssh->map_klass.find(row); found != popup->ulc_ssh->map_klass.end()) {
            found->second->progress = s.progress;
            found->second->done = s.status;
            popup->ulc_ssh->refresh_row(row);
          }
        }
      });

  error_line = new wxStaticText(this, wxID_ANY, "");
  error_line->SetForegroundColour(wxColour(200, 40, 40));
  error_line->Hide();

  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(buttons, 0, wxEXPAND | wxTOP | wxBOTTOM, 2);
  column->Add(path_box, 0, wxEXPAND | wxLEFT | wxRIGHT, 2);
  column->Add(error_line, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 2);
  column->Add(tree, 1, wxEXPAND | wxTOP, 2);
  SetSizer(column);

  bt_refresh->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { refresh_dir(); });
  bt_up->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { go_up(); });
  bt_mkdir->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { new_folder(); });
  bt_newfile->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { new_file(); });
  // The plate button in toggle style reports its clicks as toggle events.
  bt_hidden->Bind(wxEVT_TOGGLEBUTTON, [this](wxCommandEvent&) {
    show_hiden = bt_hidden->IsPressed();
    if (conn) refresh_dir();
  });
  path_box->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) {
    if (!conn) return;
    conn->work_path = to_utf8(path_box->GetValue());
    refresh_dir();
  });
  tree->Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, [this](wxDataViewEvent& event) {
    kit::CellNode* node = event.GetItem().IsOk() ? tree->node_of(event.GetItem()) : nullptr;
    open_entry(node == up_row ? nullptr : node);
  });
  tree->Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, [this](wxDataViewEvent& event) {
    kit::CellNode* node = event.GetItem().IsOk() ? tree->node_of(event.GetItem()) : nullptr;
    item_sel = node == up_row ? nullptr : node;
  });
  tree->Bind(wxEVT_DATAVIEW_ITEM_CONTEXT_MENU, [this](wxDataViewEvent& event) {
    kit::CellNode* node = event.GetItem().IsOk() ? tree->node_of(event.GetItem()) : nullptr;
    if (node == up_row) return;  // the ".." row has no menu
    on_context_menu(node);
  });
  tree->GetMainWindow()->Bind(wxEVT_MOTION, &scp_panel::on_motion, this);
  tree->GetMainWindow()->Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent& event) {
    event.Skip();
    tip->Hide();
  });
}

scp_panel::~scp_panel() {
  // Uploads still running see the flag and stop at their next progress report.
  if (*uploads_running_ > 0) *status_ = false;
  progress_->close();
}

std::string scp_panel::work_path() const {
  if (!conn) return "/";
  return conn->work_path.get().value_or("/");
}

std::string scp_panel::entry_path(kit::CellNode* node) const {
  if (!node || node == up_row) return work_path();
  return workspace::entry_path(work_path(), to_utf8(tree->GetItemText(node)));
}

void scp_panel::init_file_tree(const Session& session) {
  conn = session;
  if (!conn) return clear();
  const std::string host = session->host.get();
  const bool hidden = show_hiden;
  requests_.run<Listed>(
      [session, hidden](const remote::Context& c) {
        Listed out;
        try {
          out.folder = remote::home_folder(session, c);
        } catch (const std::exception& e) {
          c.check();  // a link that failed fails the request; "pwd" alone leaves "/"
          app::logger()->error("{}: pwd: {}", session->host.get(), e.what());
        }
        out.rows = remote::list_ls(session, out.folder.empty() ? "/" : out.folder, hidden, c);
        return out;
      },
      [this, session, host](remote::Result<Listed> listed) {
        if (conn != session) return;
        if (!listed) {
          show_listing(host, work_path(), {});
          return note_listing_error(listed.error());
        }
        if (!listed->folder.empty()) session->work_path = listed->folder;
        note_listing_error("");
        show_listing(host, work_path(), listed->rows);
      },
      {"pwd"});
}

void scp_panel::switch_session(const Session& session) {
  if (session == conn) return;
  if (!session->work_path.get()) return init_file_tree(session);
  conn = session;
  refresh_dir();
}

void scp_panel::clear() {
  conn = nullptr;
  requests_.cancel();
  item_sel = nullptr;
  path_box->ChangeValue("");
  note_listing_error("");
  tooltips_.clear();
  tree->DeleteChildren(tree->root);
  add_up_row();
}

void scp_panel::refresh_dir() { act_then_list("", remote::Span::quick, {}); }

void scp_panel::act_then_list(const std::string& what, remote::Span span, Action action) {
  if (!conn) return;
  const Session session = conn;
  const std::string folder = work_path();
  const std::string host = session->host.get();
  const bool hidden = show_hiden;
  path_box->ChangeValue(from_utf8(folder));
  requests_.run<Listed>(
      [session, folder, hidden, action = std::move(action)](const remote::Context& c) {
        Listed out{folder, {}, {}};
        if (action) {
          try {
            out.failure = action(session, c);
          } catch (const std::exception& e) {
            c.check();  // past the deadline or stopped: the request ends here
            if (!session->is_connected()) throw;
            out.failure = e.what();
          }
        }
        out.rows = remote::list_ls(session, folder, hidden, c);
        return out;
      },
      [this, session, host, folder, asked = bool(action)](remote::Result<Listed> listed) {
        if (conn != session) return;
        if (!listed) {
          // A listing that failed leaves only the ".." row.
          show_listing(host, folder, {});
          note_listing_error(listed.error());
          if (asked) report(listed.error());  // the engineer's own action did not get through
          return;
        }
        if (!listed->failure.empty()) report(listed->failure);
        note_listing_error("");
        show_listing(host, folder, listed->rows);
      },
      {what.empty() ? "ls " + folder : what, span});
}

void scp_panel::set_busy(bool busy) {
  activity->Show(busy);
  if (busy)
    activity->Start();
  else
    activity->Stop();
  for (wxWindow* b : std::initializer_list<wxWindow*>{bt_refresh, bt_up, bt_mkdir, bt_newfile, bt_hidden})
    b->Enable(!busy);
  Layout();
}

void scp_panel::note_listing_error(const std::string& text) {
  if (!text.empty()) app::logger()->error("{}: {}", conn ? conn->host.get() : std::string(), text);
  error_line->SetLabel(from_utf8(text));
  error_line->SetToolTip(from_utf8(text));
  if (error_line->IsShown() != !text.empty()) {
    error_line->Show(!text.empty());
    Layout();
  }
}

void scp_panel::report(const std::string& text, const char* title) {
  app::Question q;
  q.key = "scp_panel " + text;  // the same error twice is told once
  q.title = title;
  q.text = text;
  q.can_cancel = false;
  kit::ask(life_, std::move(q));
}

void scp_panel::show_listing(const std::string& host, const std::string& folder,
                             const std::vector<remote::ListingRow>& rows) {
  if (!conn || conn->host.get() != host) return;
  tip->Hide();
  item_sel = nullptr;
  tooltips_.clear();
  tree->DeleteChildren(tree->root);
  add_up_row();
  path_box->ChangeValue(from_utf8(folder));
  for (const auto& e : rows) {
    kit::CellNode* node = tree->addItem({from_utf8(e.name), from_utf8(e.size),
                                         from_utf8(e.kind), from_utf8(e.modified),
                                         from_utf8(e.mode), from_utf8(e.owner_group)},
                                        tree->root);
    tree->SetItemImage(node, e.is_dir ? kFolderImage : icon_for(e.name));
    tooltips_[node] = from_utf8(e.tooltip);
  }
  ++listings_;
}

int scp_panel::icon_for(const std::string& name) {
  const auto dot = name.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  if (const auto found = ext_map_imageId.find(ext); found != ext_map_imageId.end() && !ext.empty()) return found->second;
  if (ext.empty()) return kFileImage;
  const wxIcon icon = kit::get_linux_icon(from_utf8(name));
  if (!icon.IsOk()) {
    ext_map_imageId[ext] = kFileImage;
    return kFileImage;
  }
  tree->images.push_back(kit::icon2bitmap(icon, wxSize(16, 16)));
  const int index = static_cast<int>(tree->images.size()) - 1;
  ext_map_imageId[ext] = index;
  return index;
}

// The ".." row heads the listing; the entries follow it as rows of their own (a flat list
// keeps the toolkit's tree model out of nested removals while listings replace each other).
void scp_panel::add_up_row() {
  up_row = tree->addItem({".."});
  tree->SetItemImage(up_row, kUpImage);
}

std::vector<kit::CellNode*> scp_panel::rows() const {
  std::vector<kit::CellNode*> out;
  for (const auto& child : tree->root->children)
    if (child.get() != up_row) out.push_back(child.get());
  return out;
}

void scp_panel::go_up() {
  if (!conn) return;
  conn->work_path = parent_path(work_path());
  refresh_dir();
}

void scp_panel::open_entry(kit::CellNode* node) {
  if (!conn) return;
  if (!node) return go_up();
  const std::string path = entry_path(node);
  if (tree->GetItemText(node, 2) == wxString::FromUTF8("目录")) {
    conn->work_path = path;
    return refresh_dir();
  }
  open_text(path);
}

// A double click and the context menu's "编辑" open through the same check of the editor, as a
// request of the browser.
void scp_panel::open_text(const std::string& path) {
  editor::ui::file_edit::open_remote(wxGetTopLevelParent(this), conn, path, requests_,
                                     [weak = life_.poster(), this] { weak([this] { refresh_dir(); }); });
}

void scp_panel::on_context_menu(kit::CellNode* node) {
  item_sel = node;
  wxMenu menu;
  auto add = [&](const char* text, const wxBitmap& icon) {
    auto* item = new wxMenuItem(&menu, wxID_ANY, wxString::FromUTF8(text));
    if (icon.IsOk()) item->SetBitmap(icon);
    menu.Append(item);
  };
  if (!node) {
    add("刷新", kit::get_image("refresh"));
    menu.AppendSeparator();
    add("新建目录", wxArtProvider::GetBitmap(wxART_NEW_DIR, wxART_MENU, wxSize(16, 16)));
    add("新建文件", wxArtProvider::GetBitmap(wxART_NEW, wxART_MENU, wxSize(16, 16)));
  } else {
    if (tree->GetItemText(node, 2) == wxString::FromUTF8("目录"))
      add("打开", wxArtProvider::GetBitmap(wxART_FILE_OPEN, wxART_MENU, wxSize(16, 16)));
    else
      add("编辑", kit::get_image("file_edit"));
    menu.AppendSeparator();
    add("重命名", kit::get_image("rename"));
    add("删除", wxArtProvider::GetBitmap(wxART_DELETE, wxART_MENU, wxSize(16, 16)));
    menu.AppendSeparator();
    add("权限", kit::get_image("chmod"));
    add("复制路径", kit::get_image("copy_path"));
  }
  menu.Bind(wxEVT_MENU, [this, &menu](wxCommandEvent& event) {
    on_menu_item(menu.GetLabelText(event.GetId()));
  });
  PopupMenu(&menu);
}

void scp_panel::on_menu_item(const wxString& item) {
  const std::string text = to_utf8(item);
  if (text == "刷新") return refresh_dir();
  if (text == "新建目录") return new_folder();
  if (text == "新建文件") return new_file();
  if (!item_sel || !conn) return;
  const std::string path = entry_path(item_sel);
  if (text == "打开") {
    conn->work_path = path;
    refresh_dir();
  } else if (text == "编辑") {
    open_text(path);
  } else if (text == "重命名") {
    start_rename(item_sel);
  } else if (text == "删除") {
    kit::mWarnDlg warn(wxString::FromUTF8("删除后无法恢复，是否继续？"));
    if (warn.ShowModal() != wxID_OK) return;
    act_then_list("rm -rf " + path, remote::Span::long_, [path](const Session& s, const remote::Context& c) {
      std::string failures;
      for (const auto& f : remote::delete_entries(s, nullptr, {{path, true}}, c)) failures += f;
      return failures;
    });
  } else if (text == "权限") {
    change_mode(item_sel);
  } else if (text == "复制路径") {
    if (wxTheClipboard->Open()) {
      wxTheClipboard->SetData(new wxTextDataObject(from_utf8(path)));
      wxTheClipboard->Flush();
      wxTheClipboard->Close();
    }
  }
}

void scp_panel::start_rename(kit::CellNode* node) {
  if (rename_box) rename_box->Destroy();
  wxRect at = tree->GetItemRect(tree->item_of(node), tree->GetColumn(0));
  at.Offset(tree->GetMainWindow()->GetPosition());
  rename_box = new wxTextCtrl(tree, wxID_ANY, tree->GetItemText(node), at.GetPosition(),
                              wxSize(std::max(at.width, 120), at.height), wxTE_PROCESS_ENTER);
  rename_box->SetFocus();
  rename_box->SelectAll();
  // The row itself may be gone when the edit ends (a listing that arrives meanwhile replaces
  // every row), so the edit keeps what it renames: the session, the folder and the old name.
  auto finish = [this, session = conn, folder = work_path(), old = tree->GetItemText(node)](bool keep) {
    if (!rename_box) return;
    // Destroying the box destroys this closure with it (its handlers hold it): only locals
    // are used after that.
    scp_panel* self = this;
    const Session on = session;
    const std::string in = folder;
    const wxString from = old, name = rename_box->GetValue();
    std::exchange(rename_box, nullptr)->Destroy();
    if (keep) self->rename_entry(on, in, from, name);
  };
  rename_box->Bind(wxEVT_TEXT_ENTER, [finish](wxCommandEvent&) { finish(true); });
  rename_box->Bind(wxEVT_KILL_FOCUS, [this, finish](wxFocusEvent& event) {
    event.Skip();
    CallAfter([finish] { finish(true); });
  });
  rename_box->Bind(wxEVT_CHAR_HOOK, [finish](wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_ESCAPE)
      finish(false);
    else
      event.Skip();
  });
}

void scp_panel::rename_to(kit::CellNode* node, const wxString& name) {
  if (!node) return;
  rename_entry(conn, work_path(), tree->GetItemText(node), name);
}

void scp_panel::rename_entry(const Session& session, const std::string& folder, const wxString& old_name,
                             const wxString& name) {
  if (!conn || conn != session || name.empty() || name == old_name) return;
  const std::string from = workspace::entry_path(folder, to_utf8(old_name));
  const std::string to = workspace::entry_path(folder, to_utf8(name));
  act_then_list("mv " + from, remote::Span::quick, [from, to](const Session& s, const remote::Context& c) {
    remote::move_ls(s, from, to, c);
    return std::string();
  });
}

void scp_panel::change_mode(kit::CellNode* node) {
  const std::string path = entry_path(node);
  const wxString name = tree->GetItemText(node);
  const Session session = conn;
  requests_.run<std::string>(
      [session, path](const remote::Context& c) { return remote::read_mode(session, path, c); },
      [this, session, path, name](remote::Result<std::string> mode) {
        if (!mode) return report(mode.error());
        if (conn != session) return;
        file_chmod dlg(this, name, mode.value());
        if (dlg.ShowModal() != wxID_OK) return;
        act_then_list("chmod -R " + path, remote::Span::long_,
                      [path, digits = dlg.GetMod()](const Session& s, const remote::Context& c) {
                        remote::set_mode(s, digits, path, c);
                        return std::string();
                      });
      },
      {"ls -dlL " + path});
}

void scp_panel::new_folder() {
  if (!conn) return;
  mInputDlg dlg(this, wxString::FromUTF8("新建文件夹"),
                wxString::Format(wxString::FromUTF8("创建路径：%s\n文件夹名称"), from_utf8(work_path())));
  if (dlg.ShowModal() != wxID_OK || dlg.input->GetValue().empty()) return;
  const std::string path = workspace::entry_path(work_path(), to_utf8(dlg.input->GetValue()));
  act_then_list("mkdir " + path, remote::Span::quick, [path](const Session& s, const remote::Context& c) {
    remote::make_folder_ls(s, path, c);
    return std::string();
  });
}

void scp_panel::new_file() {
  if (!conn) return;
  mInputDlg dlg(this, wxString::FromUTF8("新建文件"),
                wxString::Format(wxString::FromUTF8("创建路径：%s\n文件名称"), from_utf8(work_path())));
  if (dlg.ShowModal() != wxID_OK || dlg.input->GetValue().empty()) return;
  const std::string path = workspace::entry_path(work_path(), to_utf8(dlg.input->GetValue()));
  auto* edit = new editor::ui::file_edit(wxGetTopLevelParent(this), path, conn, "", from_utf8(path),
                             [weak = life_.poster(), this] { weak([this] { refresh_dir(); }); });
  edit->Show();
}

void scp_panel::on_motion(wxMouseEvent& event) {
  event.Skip();
  wxDataViewItem item;
  wxDataViewColumn* column = nullptr;
  tree->HitTest(event.GetPosition(), item, column);
  kit::CellNode* node = item.IsOk() ? tree->node_of(item) : nullptr;
  const auto found = node ? tooltips_.find(node) : tooltips_.end();
  if (found == tooltips_.end()) {
    tip->Hide();
    return;
  }
  tip->SetLabelText(found->second);
  tip->Fit();
  tip->Move(wxGetMousePosition() + wxPoint(15, 20));
  if (!tip->IsShown()) tip->ShowWithoutActivating();
}

void scp_panel::ShowSSHMenu() {
  wxWindow* top = wxGetTopLevelParent(this);
  ensure_popup();
  popup->st_path->SetLabel(from_utf8(app::globals.download_path.get()));
  const wxRect client = top->GetScreenRect();
  const wxSize size = popup->GetSize();
  popup->Position(wxPoint(client.GetRight() - size.x, client.GetTop() + 40), wxSize(0, 0));
  if (!popup->IsShown()) popup->Popup();
}

void scp_panel::ensure_popup() {
  if (popup) return;
  popup = new kit::SSHPopupWindow(wxGetTopLevelParent(this));
  popup->bt_cancel->Bind(wxEVT_BUTTON, [status = status_](wxCommandEvent&) { *status = false; });
  popup->bt_open->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    const std::string folder = app::globals.download_path.get();
    if (!folder.empty()) wxLaunchDefaultApplication(from_utf8(folder));
  });
}

// One file of a drop: where it goes, and its row in the transfer popup.
struct UploadJob {
  std::string local, remote;
  bool empty = false;
  long row = -1;
};

void scp_panel::upload(std::vector<std::string> paths) {
  if (!conn || paths.empty()) return;
  const Session session = conn;
  const std::string target = work_path();
  ensure_popup();
  ++*uploads_running_;
  // The thread keeps to what it holds: the flag, the counter and the progress batcher are
  // shared with it, and everything else of the window is reached through posts. An exception
  // that escapes it is logged (new_thread), never the end of the program.
  app::new_thread([session, target, paths = std::move(paths), post = life_.poster(), status = status_,
               running = uploads_running_, progress = progress_, this] {
    struct Done {
      std::atomic<int>& counter;
      ~Done() { --counter; }
    } done{*running};
    const std::string host = session->host.get();
    if (!session->linkok()) {
      post([this, host] {
        if (auto g = workspace_->gauges.find(host); g != workspace_->gauges.end())
          g->second->SetLeftString(wxString::FromUTF8("连接异常"));
      });
      return;
    }
    std::shared_ptr<ssh::Sftp> sftp;
    try {
      sftp = session->get_sftp();
    } catch (const std::exception& e) {
      app::logger()->error("{}: {}", host, e.what());
      return;
    }
    *status = true;
    // The walk makes the folders as it meets them; every file, empty ones too, becomes a job.
    std::vector<std::string> folder_errors;
    std::vector<std::filesystem::path> dropped;
    for (const auto& p : paths) dropped.push_back(std::filesystem::path(std::u8string(p.begin(), p.end())));
    WalkGuard walk;
    const auto jobs = plan_browser_upload(
        dropped, target, [&](const std::string& folder) { sftp->mkdir(folder); },
        [&](const std::string& text) { folder_errors.push_back(text); }, &walk);
    // Links skipped, folders that could not be read, the limit: said once, after the folders.
    if (const std::string notes = walk.message(); !notes.empty()) folder_errors.push_back(notes);
    // Rows in the popup, made on the GUI thread before the first transfer.
    auto rows_made = std::make_shared<std::promise<std::vector<long>>>();
    auto rows_future = rows_made->get_future();
    std::vector<std::string> remotes;
    for (const auto& j : jobs) remotes.push_back(j.remote);
    post([this, remotes, folder_errors, rows_made] {
      std::vector<long> rows;
      for (const auto& r : remotes) rows.push_back(popup->ulc_ssh->addItem(from_utf8(r), 0));
      rows_made->set_value(rows);
      ShowSSHMenu();
      // Asked one at a time by the question queue, never from inside this post.
      for (const auto& e : folder_errors) report(e);
    });
    if (rows_future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      *status = false;
      sftp->close();
      return;
    }
    const auto rows = rows_future.get();
    auto& shown = *progress;
    BrowserUpload run(
        sftp, *status,
        [&](const UploadRow& row) {
          const double percent = row.progress.value_or(row.status == "已完成" ? 100 : 0);
          shown.push({rows[row.job], percent, from_utf8(row.status)});
        },
        [&](std::size_t, const std::string& text) { app::logger()->error("{}: {}", host, text); });
    run.run(jobs);
    *status = false;
    if (sftp) sftp->close();
    post([this, session] {
      if (conn == session) refresh_dir();
    });
  });
}

// ---- file_chmod and mInputDlg ----

file_chmod::file_chmod(wxWindow* parent, const wxString& name, const std::string& mode)
    : wxDialog(parent, wxID_ANY, wxString::FromUTF8("修改权限")) {
  SetBackgroundColour(*wxWHITE);
  auto* column = new wxBoxSizer(wxVERTICAL);
  auto* title = new wxStaticText(this, wxID_ANY, name);
  title->SetFont(wxFont(12, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false,
                        wxString::FromUTF8("微软雅黑")));
  column->Add(title, 0, wxALL, 10);
  auto* groups = new wxBoxSizer(wxHORIZONTAL);
  const char* group_names[] = {"所有者", "组", "其他"};
  const char* box_names[] = {"读取", "写入", "执行"};
  const auto checked = mode_boxes(mode);
  for (int g = 0; g < 3; ++g) {
    auto* box = new wxStaticBoxSizer(wxVERTICAL, this, wxString::FromUTF8(group_names[g]));
    for (int b = 0; b < 3; ++b) {
      boxes[g * 3 + b] = new wxCheckBox(box->GetStaticBox(), wxID_ANY, wxString::FromUTF8(box_names[b]));
      boxes[g * 3 + b]->SetValue(checked[size_t(g * 3 + b)]);
      box->Add(boxes[g * 3 + b], 0, wxALL, 3);
    }
    groups->Add(box, 0, wxALL, 5);
  }
  column->Add(groups, 0, wxLEFT | wxRIGHT, 5);
  auto* ok = new kit::mButton(this, "确定", "deepgreen");
  auto* cancel = new kit::mButton(this, "取消", "red");
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(ok, 0, wxALL, 5);
  row->Add(cancel, 0, wxALL, 5);
  column->Add(row, 0, wxALIGN_CENTER | wxBOTTOM, 5);
  SetSizerAndFit(column);
  CentreOnScreen();
  ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_OK); });
  cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); });
}

std::string file_chmod::GetMod() const {
  std::array<bool, 9> checked{};
  for (size_t i = 0; i < 9; ++i) checked[i] = boxes[i]->GetValue();
  return mode_digits(checked);
}

mInputDlg::mInputDlg(wxWindow* parent, const wxString& title, const wxString& text)
    : wxDialog(parent, wxID_ANY, title) {
  SetBackgroundColour(*wxWHITE);
  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(new wxStaticText(this, wxID_ANY, text), 0, wxALL, 10);
  input = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxSize(260, -1), wxTE_PROCESS_ENTER);
  column->Add(input, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
  auto* ok = new wxButton(this, wxID_OK, wxString::FromUTF8("确定"));
  auto* cancel = new wxButton(this, wxID_CANCEL, wxString::FromUTF8("取消"));
  ok->SetBackgroundColour(*wxWHITE);
  cancel->SetBackgroundColour(*wxWHITE);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(ok, 0, wxALL, 5);
  row->Add(cancel, 0, wxALL, 5);
  column->Add(row, 0, wxALIGN_CENTER | wxALL, 5);
  SetSizerAndFit(column);
  CentreOnScreen();
  input->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { EndModal(wxID_OK); });
}

}  // namespace harbix::workspace::ui
