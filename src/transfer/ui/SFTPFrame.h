#pragma once
// The two-pane transfer window: this computer on the left, one session's host on the right,
// the transfer tasks below. Files and folders dragged from one pane to the other become tasks
// of the window's own scheduler; both panes also manage their files. Listing and file
// management run on the GUI thread (they are quick); transfers run on the tasks' threads,
// which post their progress. GUI thread only.

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <wx/bmpcbox.h>
#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/splitter.h>

#include "kit/gui_post.h"
#include "kit/mFileListCtrl.h"
#include "transfer/TaskManager.h"

namespace harbix::ssh {
class Sftp;
class sshClient;
}  // namespace harbix::ssh
namespace harbix::kit {
class CellNode;
class mBitmapButton;
class mChoice;
class mGauge;
class mHyperTreeList;
class mPlateButton;
}  // namespace harbix::kit

namespace harbix::workspace {
class WalkGuard;
}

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
  void add_row(const std::vector<wxString>& texts, RowData data, int image);
  void begin_drag();
  SFTPFrame* frame_;
};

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

class RemoteFileList : public FileList {
 public:
  RemoteFileList(wxWindow* parent, SFTPFrame* frame);
  void RefreshList() override;
  void open_row(long row) override;
  std::vector<std::string> selected_paths() const override;
  // The session's home folder ("pwd"), then listed.
  void InitList();
  // Changes the browsing session's folder; false (with the error shown) when it cannot.
  bool changedir(const std::string& path);
  std::string joined(const std::string& name) const;
  void show_menu(long row) override;
  void on_menu_item(const wxString& item);
  void rename_to(long row, const wxString& label) override;
  void new_entry(bool folder);
  void delete_selection(bool ask = true) override;
  void change_mode(long row);
};

class SFTPFrame : public wxFrame {
 public:
  using Session = std::shared_ptr<ssh::sshClient>;

  // Opens the window for `session`, centred and shown; nullptr (after the error dialog
  // "sftp连接失败：...") when its browsing SFTP session cannot be opened.
  static SFTPFrame* open(wxWindow* parent, const Session& session);
  ~SFTPFrame() override;

  // A pane's drop: onto the remote pane uploads, onto the local pane downloads.
  void OnItemDropped(FileList* target, const std::vector<std::string>& paths);
  void SetDragSource(FileList* pane) { drag_source_ = pane; }
  FileList* GetDragSource() const { return drag_source_; }
  // Switches the remote side to the registry's session of `host` (the session choice).
  void switch_session(const std::string& host);
  // The browsing SFTP session; null, after the error dialog "连接异常", while the chosen
  // session has none (its host was gone when it was chosen).
  ssh::Sftp* browsing();
  // The image index of a file name's icon in the shared list (cached by extension).
  int icon_of(const std::string& name, bool local, const std::string& folder = "");

  Session conn;
  std::shared_ptr<ssh::Sftp> sftp;
  std::map<std::string, int> ext_map_imageId;
  wxImageList* images = nullptr;
  LocalFileList* local;
  RemoteFileList* remote;
  kit::mChoice* session_choice;
  wxCheckBox* cb_all;
  kit::mHyperTreeList* task_list;
  wxSplitterWindow* splitter;

  // Drops become tasks: local paths onto the remote pane, remote paths onto the local pane.
  // Replaceable (tests look at what a drop hands over).
  std::function<void(const std::vector<std::string>& local_paths)> upload_paths;
  std::function<void(const std::vector<std::string>& remote_paths)> download_paths;
  void upload(const std::vector<std::string>& local_paths);
  void download(const std::vector<std::string>& remote_paths);
  // "上传至全部会话": the drop goes to every live session of the registry, one multi-file
  // upload per host, each with a host row and a child row per file.
  void upload_all(const std::vector<std::string>& local_paths);
  // The task list's menu for the task of `row` (none for child rows), and what its entry
  // `item` does.
  std::unique_ptr<wxMenu> task_menu(kit::CellNode* row) const;
  void on_task_menu(kit::CellNode* row, const wxString& item);
  // Gives a task row the icon of its file (by the extension of column 0, looked up in the
  // folder of column 4), from the image list the panes share.
  void set_icon(kit::CellNode* row);

  // Whether a task is still to run or running (waiting, running or paused): closing asks then.
  bool has_unfinished_tasks() const;
  // Every task that is not finished ends quietly, in the list's order (a paused one released).
  void end_tasks();
  // A line in the task list without a task: what a drop's walk skipped or where it stopped.
  void add_note_row(const std::string& text, const std::string& path);

  transfer::TaskManager task_manager{2};
  std::map<kit::CellNode*, std::shared_ptr<transfer::Task>> tasks;
  std::map<kit::CellNode*, kit::mGauge*> gauges;

 private:
  SFTPFrame(const Session& session, std::shared_ptr<ssh::Sftp> browsing);
  wxPanel* build_pane(wxWindow* parent, FileList* list, bool local_side);
  void add_task_row(const std::shared_ptr<transfer::Task>& task, const std::string& name, std::uint64_t size,
                    const std::string& local_path, const std::string& remote_path);
  void apply(const transfer::RowUpdate& update);
  // The row of a removed task leaves every map (its child rows too).
  void forget_row(kit::CellNode* row);
  int icon_by_key(const std::string& key, const std::string& name, bool local_file, const std::string& folder);
  std::shared_ptr<transfer::TaskObserver> observer();
  std::vector<std::shared_ptr<transfer::Task>> all_tasks() const;
  // A drop's walk: each note a line in the task list; a walk stopped at its limit also says so.
  void show_walk_notes(const workspace::WalkGuard& walk);

  std::map<std::uint64_t, kit::CellNode*> rows_by_id_;
  // A multi-file upload's child rows, by task and the file's local path (UTF-8).
  std::map<std::uint64_t, std::map<std::string, kit::CellNode*>> child_rows_;
  std::shared_ptr<transfer::TaskObserver> observer_;

  FileList* drag_source_ = nullptr;
  kit::WindowLife life_;
};

}  // namespace harbix::transfer::ui
