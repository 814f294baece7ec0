#pragma once
// The two-pane transfer window: this computer on the left, one session's host on the right,
// the transfer tasks below. Files and folders dragged from one pane to the other become tasks
// of the window's own scheduler; both panes also manage their files. The window never waits
// for the host: the remote pane's work runs as its requests (RemoteFileList), and a drop's
// walk (folders made and looked up, the liveness tests of an upload to every session) as a
// request of its own, after which its tasks are queued; transfers run on the tasks' threads,
// which post their progress. GUI thread only.

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <wx/activityindicator.h>
#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/splitter.h>

#include "kit/gui_post.h"
#include "remote/requests.h"
#include "transfer/TaskManager.h"
#include "transfer/ui/LocalFileList.h"
#include "transfer/ui/PaneIcons.h"
#include "transfer/ui/RemoteFileList.h"
#include "transfer/ui/TaskList.h"

namespace harbix::ssh {
class Sftp;
class sshClient;
}  // namespace harbix::ssh
namespace harbix::kit {
class CellNode;
class mChoice;
class mGauge;
class mHyperTreeList;
}  // namespace harbix::kit

namespace harbix::transfer::ui {

class SFTPFrame : public wxFrame {
 public:
  using Session = std::shared_ptr<ssh::sshClient>;

  // Opens the window for `session`, centred and shown, and opens its browsing SFTP session
  // on a worker; when that fails, the error dialog "sftp连接失败：..." is shown and the window
  // closes. nullptr without a session.
  static SFTPFrame* open(wxWindow* parent, const Session& session);
  ~SFTPFrame() override;

  // A pane's drop: onto the remote pane uploads, onto the local pane downloads.
  void OnItemDropped(FileList* target, const std::vector<std::string>& paths);
  void SetDragSource(FileList* pane) { drag_source_ = pane; }
  FileList* GetDragSource() const { return drag_source_; }
  // Switches the remote side to the registry's session of `host` (the session choice): the
  // old browsing session is closed at once, the new one opened by a request of the remote
  // pane (a later choice supersedes it); a dead session gives "连接异常".
  void switch_session(const std::string& host);
  // The image index of a file name's icon in the shared list (cached by extension).
  int icon_of(const std::string& name, bool local_file, const std::string& folder = "") {
    return icons.icon_of(name, local_file, folder);
  }

  Session conn;
  std::shared_ptr<ssh::Sftp> sftp;  // the browsing session; null while none is open
  PaneIcons icons;
  std::map<std::string, int>& ext_map_imageId = icons.ext_map_imageId;
  LocalFileList* local;
  RemoteFileList* remote;
  kit::mChoice* session_choice;
  wxCheckBox* cb_all;
  // Turns while a drop is being walked.
  wxActivityIndicator* drop_activity;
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
  // Drops whose walk is still running.
  std::size_t walks_running() const { return walks_.size(); }

  std::unique_ptr<wxMenu> task_menu(kit::CellNode* row) const { return tasks_view->task_menu(row); }
  void on_task_menu(kit::CellNode* row, const wxString& item) { tasks_view->on_task_menu(row, item); }
  void set_icon(kit::CellNode* row) { tasks_view->set_icon(row); }
  // Whether a task is still to run or running (waiting, running or paused): closing asks then.
  bool has_unfinished_tasks() const { return tasks_view->has_unfinished_tasks(); }
  // Every task that is not finished ends quietly, in the list's order (a paused one released).
  void end_tasks() { tasks_view->end_tasks(); }
  void add_note_row(const std::string& text, const std::string& path) { tasks_view->add_note_row(text, path); }
  std::shared_ptr<TaskObserver> observer() { return tasks_view->observer(); }

  std::unique_ptr<TaskList> tasks_view;
  TaskManager& task_manager;
  std::map<kit::CellNode*, std::shared_ptr<Task>>& tasks;
  std::map<kit::CellNode*, kit::mGauge*>& gauges;

 private:
  explicit SFTPFrame(const Session& session);
  wxPanel* build_pane(wxWindow* parent, FileList* list, bool local_side);
  // The browsing session, or null after the error dialog "连接异常".
  std::shared_ptr<ssh::Sftp> browsing();
  // A drop's walk as a request of its own (drops never supersede each other): `job` on a
  // worker, `answer` on the GUI thread while the window lives.
  template <class T>
  void walk(std::function<T(const remote::Context&)> job, std::function<void(remote::Result<T>)> answer,
            const std::string& what);
  void walk_ended(remote::PaneRequests* walk);

  std::list<std::unique_ptr<remote::PaneRequests>> walks_;
  FileList* drag_source_ = nullptr;
  kit::WindowLife life_;
};

}  // namespace harbix::transfer::ui
