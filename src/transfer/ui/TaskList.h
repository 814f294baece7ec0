#pragma once
// The transfer window's task list: one row per task (a multi-file upload with a child row per
// file), its gauge and texts following the task's reports, its menu (pause, resume, delete,
// restart, clear the finished), note rows of what a drop's walk skipped, and the reconnect
// question of a task whose session was lost, asked through the program's question queue (one
// question per session at a time, one reconnect per answer). A row whose task finished stays
// finished: a report from before the end never overwrites it. GUI thread only; the tasks'
// reports arrive from their threads in batches.
//
// Rows are made by add_task / add_multi_task, so that later kinds of rows (a question about an
// existing target, a queue kept across runs) are further entry points beside them.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <wx/menu.h>

#include "kit/gui_post.h"
#include "transfer/TaskManager.h"
#include "transfer/task.h"

namespace harbix::kit {
class CellNode;
class mGauge;
class mHyperTreeList;
}  // namespace harbix::kit
namespace harbix::remote {
class WalkGuard;
}
namespace harbix::transfer {
class upload_task;
}

namespace harbix::transfer::ui {

class PaneIcons;

class TaskList {
 public:
  // `list` is the window's tree list; `relist` lists the remote pane again (a task changed the
  // remote folder).
  TaskList(kit::mHyperTreeList* list, PaneIcons& icons, std::function<void()> relist);
  ~TaskList();
  TaskList(const TaskList&) = delete;
  TaskList& operator=(const TaskList&) = delete;

  // A single-file task: its row (name, "等待", gauge, size, local, remote), icon, queued.
  void add_task(const std::shared_ptr<Task>& task, const std::string& name, std::uint64_t size,
                const std::string& local_path, const std::string& remote_path);
  // A multi-file upload to one host: a host row and a child row per file, queued.
  void add_multi_task(const std::shared_ptr<upload_task>& task, const std::string& host, const std::string& local_root,
                      const std::string& remote_root);
  // A line without a task: what a drop's walk skipped or where it stopped.
  void add_note_row(const std::string& text, const std::string& path);
  // Every note of a walk as a line; a walk stopped at its limit also says so in a message.
  void show_walk_notes(const remote::WalkGuard& walk);

  // The menu for the task of `row` (none for child rows), and what its entry `item` does.
  std::unique_ptr<wxMenu> task_menu(kit::CellNode* row) const;
  void on_task_menu(kit::CellNode* row, const wxString& item);
  // Gives a task row the icon of its file (by the extension of column 0, looked up in the
  // folder of column 4).
  void set_icon(kit::CellNode* row);

  // Whether a task is still to run or running (waiting, running or paused).
  bool has_unfinished_tasks() const;
  // Every task that is not finished ends quietly, in the list's order (a paused one released).
  void end_tasks();
  // The reports of every task of this list go here (any thread).
  std::shared_ptr<TaskObserver> observer();

  kit::mHyperTreeList* list;
  TaskManager task_manager{2};
  std::map<kit::CellNode*, std::shared_ptr<Task>> tasks;
  std::map<kit::CellNode*, kit::mGauge*> gauges;

 private:
  class Observer;
  struct Report;
  void drain(std::vector<Report>&& reports);
  void apply(const RowUpdate& update);
  void ask_reconnect(std::uint64_t task_id, const std::string& question);
  void forget_row(kit::CellNode* row);
  std::vector<std::shared_ptr<Task>> all_tasks() const;
  kit::CellNode* add_row(const std::shared_ptr<Task>& task, const std::vector<wxString>& texts_after_gauge,
                         const wxString& name);

  PaneIcons& icons_;
  std::function<void()> relist_;
  std::map<std::uint64_t, kit::CellNode*> rows_by_id_;
  // A multi-file upload's child rows, by task and the file's local path (UTF-8).
  std::map<std::uint64_t, std::map<std::string, kit::CellNode*>> child_rows_;
  std::shared_ptr<Observer> observer_;
  kit::WindowLife life_;
};

}  // namespace harbix::transfer::ui
