#include "transfer/ui/TaskList.h"

#include <thread>

#include "app/delivery.h"
#include "app/questions.h"
#include "app/utils.h"
#include "kit/dialogs.h"
#include "kit/mGauge.h"
#include "kit/mHyperTreeList.h"
#include "kit/questions.h"
#include "remote/walk_guard.h"
#include "ssh/ssh_client.h"
#include "transfer/ui/PaneIcons.h"
#include "transfer/ui/pane_text.h"
#include "transfer/upload_task.h"

namespace harbix::transfer::ui {

namespace {
constexpr const char* kFinished = "完成";
}

struct TaskList::Report {
  enum Kind { row, remote_changed, failed, lost } kind;
  RowUpdate update;
  std::string text;
};

// The tasks' reports, posted to the list in batches (many per turn of the GUI loop).
class TaskList::Observer : public TaskObserver {
 public:
  Observer(app::Post post, std::function<void(std::vector<Report>&&)> drain)
      : batch_(std::make_shared<app::Batcher<Report>>(
            std::move(post), [drain](std::vector<Report>&& items, std::size_t) { drain(std::move(items)); })) {}
  // From the transfer threads.
  void on_row(const RowUpdate& update) override { batch_->push({Report::row, update, {}}); }
  void on_remote_changed(std::uint64_t task) override { batch_->push({Report::remote_changed, only(task), {}}); }
  void on_failed(std::uint64_t task, const std::string& error) override {
    batch_->push({Report::failed, only(task), error});
  }
  void on_connection_lost(std::uint64_t task, const std::string& question) override {
    batch_->push({Report::lost, only(task), question});
  }
  void close() { batch_->close(); }

 private:
  static RowUpdate only(std::uint64_t task) {
    RowUpdate u;
    u.task = task;
    return u;
  }
  std::shared_ptr<app::Batcher<Report>> batch_;
};

TaskList::TaskList(kit::mHyperTreeList* tree, PaneIcons& icons, std::function<void()> relist)
    : list(tree), icons_(icons), relist_(std::move(relist)) {}

TaskList::~TaskList() {
  task_manager.close_all(all_tasks());
  if (observer_) observer_->close();
}

std::shared_ptr<TaskObserver> TaskList::observer() {
  if (!observer_)
    observer_ =
        std::make_shared<Observer>(life_.poster(), [this](std::vector<Report>&& items) { drain(std::move(items)); });
  return observer_;
}

// GUI thread: one batch of reports. Nothing here waits in a dialog: a question goes to the
// queue and is asked from a call of its own, so no later batch is applied under this one.
void TaskList::drain(std::vector<Report>&& reports) {
  bool relist = false;
  for (auto& r : reports) {
    switch (r.kind) {
      case Report::row:
        apply(r.update);
        break;
      case Report::remote_changed:
        relist = true;
        break;
      case Report::failed:
        break;  // logged by the task; the row says "异常"
      case Report::lost:
        ask_reconnect(r.update.task, r.text);
        break;
    }
  }
  if (relist && relist_) relist_();
}

void TaskList::ask_reconnect(std::uint64_t task_id, const std::string& question) {
  // The failed task's own session, which need not be the window's (an upload to every
  // session); a task deleted meanwhile asks nothing.
  const auto row = rows_by_id_.find(task_id);
  const auto task = row == rows_by_id_.end() ? tasks.end() : tasks.find(row->second);
  if (task == tasks.end()) return;
  const std::shared_ptr<ssh::sshClient> session = task->second->conn();
  if (!session) return;
  app::Question q;
  // One question per session: every task on a lost host reports it, one reconnect answers all.
  q.key = "reconnect " + session->host.get() + ":" + session->port.text();
  q.title = "连接异常";
  q.text = question;
  q.wanted = [this, task_id] { return rows_by_id_.count(task_id) != 0; };
  q.answered = [session, post = life_.poster()](bool ok, app::QuestionHold hold) {
    if (!ok) return;
    // The key stays taken until this reconnect ends: a loss reported meanwhile asks nothing.
    std::thread([session, post, hold] {
      const std::string failure = reconnect(*session);
      if (!failure.empty()) post([failure] { kit::mErrorDlg(from_utf8(failure)); });
    }).detach();
  };
  kit::ask(life_, std::move(q));
}

kit::CellNode* TaskList::add_row(const std::shared_ptr<Task>& task, const std::vector<wxString>& after_gauge,
                                 const wxString& name) {
  auto* gauge = new kit::mGauge(list, wxSize(100, 18));
  gauge->Hide();
  std::vector<kit::CellValue> cells{name, wxString::FromUTF8("等待"), gauge};
  for (const auto& t : after_gauge) cells.emplace_back(t);
  kit::CellNode* row = list->addItem(cells);
  tasks[row] = task;
  gauges[row] = gauge;
  rows_by_id_[task->id()] = row;
  return row;
}

void TaskList::add_task(const std::shared_ptr<Task>& task, const std::string& name, std::uint64_t size,
                        const std::string& local_path, const std::string& remote_path) {
  kit::CellNode* row = add_row(task,
                               {from_utf8(app::bytes2human(static_cast<std::int64_t>(size))), from_utf8(local_path),
                                from_utf8(remote_path), "", ""},
                               from_utf8(name));
  set_icon(row);
  task_manager.add_task(task);
}

void TaskList::add_multi_task(const std::shared_ptr<upload_task>& task, const std::string& host,
                              const std::string& local_root, const std::string& remote_root) {
  kit::CellNode* row = add_row(task,
                               {from_utf8(app::bytes2human(static_cast<std::int64_t>(task->total_size()))),
                                from_utf8(local_root), from_utf8(remote_root), "", ""},
                               from_utf8(host));
  auto& children = child_rows_[task->id()];
  for (const auto& child : task->children())
    children[utf8_of(child.local)] = list->addItem({from_utf8(child.name), wxString::FromUTF8("等待"), "0%",
                                                    from_utf8(app::bytes2human(static_cast<std::int64_t>(child.size))),
                                                    from_utf8(utf8_of(child.local)), from_utf8(child.remote)},
                                                   row);
  task_manager.add_task(task);
}

void TaskList::apply(const RowUpdate& u) {
  const auto found = rows_by_id_.find(u.task);
  if (found == rows_by_id_.end()) return;
  kit::CellNode* row = found->second;
  if (u.child) {
    const auto& children = child_rows_[u.task];
    const auto child = children.find(*u.child);
    if (child == children.end()) return;
    if (u.status) list->SetItemText(child->second, 1, from_utf8(*u.status));
    if (u.progress) list->SetItemText(child->second, 2, from_utf8(*u.progress));
    list->refresh_node(child->second);
    return;
  }
  // A finished task's row keeps its end: a report written before the end (a progress sample
  // delivered late) changes nothing. A restart makes the task unfinished again.
  const auto task = tasks.find(row);
  if (task != tasks.end() && task->second->status() == Status::finished &&
      row->text(1) == wxString::FromUTF8(kFinished) && u.status.value_or("") != kFinished)
    return;
  if (u.status) list->SetItemText(row, 1, from_utf8(*u.status));
  if (u.gauge) gauges[row]->SetValue(*u.gauge, from_utf8(u.progress.value_or("")));
  if (u.total) list->SetItemText(row, 3, from_utf8(*u.total));
  if (u.speed) list->SetItemText(row, 6, from_utf8(*u.speed));
  if (u.remaining) list->SetItemText(row, 7, from_utf8(*u.remaining));
  list->refresh_node(row);
}

std::unique_ptr<wxMenu> TaskList::task_menu(kit::CellNode* row) const {
  const auto found = tasks.find(row);
  if (found == tasks.end()) return nullptr;  // child rows have no menu
  auto menu = std::make_unique<wxMenu>();
  const bool paused = found->second->status() == Status::paused;
  menu->Append(wxID_ANY, wxString::FromUTF8(paused ? "恢复" : "暂停"));
  menu->Append(wxID_ANY, wxString::FromUTF8(paused ? "全部恢复" : "全部暂停"));
  menu->AppendSeparator();
  menu->Append(wxID_ANY, wxString::FromUTF8("删除任务"));
  menu->Append(wxID_ANY, wxString::FromUTF8("重启任务"));
  menu->AppendSeparator();
  menu->Append(wxID_ANY, wxString::FromUTF8("清除已完成的作业"));
  return menu;
}

void TaskList::forget_row(kit::CellNode* row) {
  const auto found = tasks.find(row);
  if (found == tasks.end()) return;
  rows_by_id_.erase(found->second->id());
  child_rows_.erase(found->second->id());
  gauges.erase(row);
  tasks.erase(found);
  list->Delete(row);
}

void TaskList::on_task_menu(kit::CellNode* row, const wxString& item) {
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
    list->Freeze();
    std::vector<kit::CellNode*> finished;
    for (const auto& [r, t] : tasks)
      if (t->status() == Status::finished) finished.push_back(r);
    for (kit::CellNode* r : finished) {
      task_manager.delete_task(tasks[r]);
      forget_row(r);
    }
    list->Thaw();
  }
}

void TaskList::set_icon(kit::CellNode* row) {
  const std::string name = to_utf8(row->text(0));
  const auto dot = name.rfind('.');
  const std::string key = dot == std::string::npos ? "" : name.substr(dot);
  const std::string folder = utf8_of(local_path(to_utf8(row->text(4))).parent_path());
  const int image = icons_.by_key(key, name, true, folder);
  // The task list draws from its own bitmaps: they follow the shared image list.
  for (int i = static_cast<int>(list->images.size()); i < icons_.images->GetImageCount(); ++i)
    list->images.push_back(icons_.images->GetBitmap(i));
  list->SetItemImage(row, image);
}

bool TaskList::has_unfinished_tasks() const {
  for (const auto& t : all_tasks()) {
    const auto s = t->status();
    if (s == Status::waiting || s == Status::running || s == Status::paused) return true;
  }
  return false;
}

void TaskList::end_tasks() { task_manager.close_all(all_tasks()); }

void TaskList::add_note_row(const std::string& text, const std::string& path) {
  list->addItem({wxString::FromUTF8(text), wxString::FromUTF8("已跳过"), "", "", from_utf8(path), "", "", ""});
}

void TaskList::show_walk_notes(const remote::WalkGuard& walk) {
  for (const auto& n : walk.notes()) add_note_row(n.text, n.path);
  if (walk.limited()) kit::mMessageBox(wxString::FromUTF8(remote::limit_note()));
}

// In the list's order, which is the order of the drops: "全部恢复" queues them that way.
std::vector<std::shared_ptr<Task>> TaskList::all_tasks() const {
  std::vector<std::shared_ptr<Task>> out;
  for (const auto& row : list->root->children)
    if (const auto found = tasks.find(row.get()); found != tasks.end()) out.push_back(found->second);
  return out;
}

}  // namespace harbix::transfer::ui
