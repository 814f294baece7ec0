#include "transfer/ui/SFTPFrame.h"

#include <filesystem>
#include <system_error>

#include <wx/sizer.h>
#include <wx/tglbtn.h>

#include "app/globals.h"
#include "app/logging.h"
#include "kit/Images.h"
#include "kit/dialogs.h"
#include "kit/mBitmapButton.h"
#include "kit/mChoice.h"
#include "kit/mHyperTreeList.h"
#include "kit/mPlateButton.h"
#include "platform/folders.h"
#include "remote/file_ops.h"
#include "remote/paths.h"
#include "ssh/error.h"
#include "ssh/sftp.h"
#include "ssh/ssh_client.h"
#include "transfer/sftp_task.h"
#include "transfer/ui/pane_text.h"
#include "transfer/upload_task.h"

namespace harbix::transfer::ui {
namespace {

namespace fs = std::filesystem;

}  // namespace

SFTPFrame* SFTPFrame::open(wxWindow* parent, const Session& session) {
  if (!session) return nullptr;
  auto* frame = new SFTPFrame(session);
  (void)parent;  // a window of its own: no parent, so it outlives the opener's focus
  frame->CentreOnScreen();
  frame->Show();
  // The browsing session opens on a worker; the window is there meanwhile, its remote pane busy.
  wxWeakRef<SFTPFrame> weak(frame);
  frame->remote->start_session(session, false, [weak](const std::string& error) {
    kit::mErrorDlg(wxString::FromUTF8("sftp连接失败：") + from_utf8(error));
    if (weak) weak->Destroy();
  });
  return frame;
}

SFTPFrame::SFTPFrame(const Session& session)
    : wxFrame(nullptr, wxID_ANY, wxString::FromUTF8("文件传输"), wxDefaultPosition, wxSize(900, 600)),
      conn(session),
      tasks_view(std::make_unique<TaskList>(nullptr, icons, [this] { remote->relist(); })),
      task_manager(tasks_view->task_manager),
      tasks(tasks_view->tasks),
      gauges(tasks_view->gauges) {
  wxIcon icon;
  icon.CopyFromBitmap(kit::get_image("sftp"));
  SetIcon(icon);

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
  cb_all->SetFont(
      wxFont(12, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, wxString::FromUTF8("微软雅黑")));
  auto* first_row = new wxBoxSizer(wxHORIZONTAL);
  first_row->Add(session_choice, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 5);
  first_row->Add(cb_all, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 15);
  drop_activity = new wxActivityIndicator(upper, wxID_ANY, wxDefaultPosition, wxSize(18, 18));
  drop_activity->Hide();
  first_row->Add(drop_activity, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 10);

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
      lower, {wxString::FromUTF8("任务名称"), wxString::FromUTF8("状态"), wxString::FromUTF8("进度"),
              wxString::FromUTF8("总数据量"), wxString::FromUTF8("本地路径"), wxString::FromUTF8("远端路径"),
              wxString::FromUTF8("速度"), wxString::FromUTF8("剩余时间预估")});
  task_list->setColumnWidth({150, 80, 110, 80, 200, 200, 80, 100});
  task_list->root = task_list->AddRoot(wxString::FromUTF8("任务列表"));
  tasks_view->list = task_list;
  auto* lower_column = new wxBoxSizer(wxVERTICAL);
  lower_column->Add(task_list, 1, wxEXPAND);
  lower->SetSizer(lower_column);

  splitter->SplitHorizontally(upper, lower, -180);
  splitter->SetSashGravity(1.0);

  session_choice->choice->Bind(
      wxEVT_CHOICE, [this](wxCommandEvent&) { switch_session(to_utf8(session_choice->GetStringSelection())); });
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
}

SFTPFrame::~SFTPFrame() {
  walks_.clear();
  tasks_view.reset();  // its tasks end with the window
  if (sftp) sftp->close();
}

wxPanel* SFTPFrame::build_pane(wxWindow* parent, FileList* list, bool local_side) {
  auto* panel = static_cast<wxPanel*>(parent);
  list->SetImageList(icons.images, wxIMAGE_LIST_SMALL);
  list->combo =
      new wxBitmapComboBox(panel, wxID_ANY, "", wxDefaultPosition, wxSize(-1, 20), 0, nullptr, wxTE_PROCESS_ENTER);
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
  if (!local_side) {
    auto* pane = static_cast<RemoteFileList*>(list);
    pane->activity = new wxActivityIndicator(panel, wxID_ANY, wxDefaultPosition, wxSize(18, 18));
    pane->activity->Hide();
    row->Add(pane->activity, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 3);
  }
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
        if (chosen == "桌面")
          pane->work_path = platform::desktop_folder();
        else if (chosen == "文档")
          pane->work_path = platform::documents_folder();
        else if (chosen == "下载")
          pane->work_path = platform::downloads_folder();
        else if (chosen == "此电脑")
          pane->work_path.clear();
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

void SFTPFrame::OnItemDropped(FileList* target, const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  if (target == remote) {
    if (upload_paths) upload_paths(paths);
  } else if (download_paths) {
    download_paths(paths);
  }
}

std::shared_ptr<ssh::Sftp> SFTPFrame::browsing() {
  if (sftp) return sftp;
  if (!remote->opening()) kit::mErrorDlg(wxString::FromUTF8("连接异常"));
  return nullptr;
}

void SFTPFrame::switch_session(const std::string& host) {
  const Session next = app::globals.multi_ssh_conn.find(host);
  if (!next) return;
  if (sftp) sftp->close();
  sftp = nullptr;
  conn = next;
  // Tasks already queued keep their own sessions; new tasks use this one once it is open.
  remote->start_session(next, true, [](const std::string& error) { kit::mErrorDlg(from_utf8(error)); });
}

// ---- drops ----

template <class T>
void SFTPFrame::walk(std::function<T(const remote::Context&)> job, std::function<void(remote::Result<T>)> answer,
                     const std::string& what) {
  walks_.push_back(std::make_unique<remote::PaneRequests>(life_.poster()));
  remote::PaneRequests* requests = walks_.back().get();
  drop_activity->Show();
  drop_activity->Start();
  drop_activity->GetParent()->Layout();
  requests->run<T>(std::move(job),
                   [this, requests, answer = std::move(answer)](remote::Result<T> r) {
                     walk_ended(requests);
                     answer(std::move(r));
                   },
                   {what, remote::Span::long_});
}

void SFTPFrame::walk_ended(remote::PaneRequests* requests) {
  // Its own answer is running: the request goes once that call is done.
  CallAfter([this, requests] {
    walks_.remove_if([requests](const auto& w) { return w.get() == requests; });
    if (walks_.empty()) {
      drop_activity->Stop();
      drop_activity->Hide();
    }
  });
}

namespace {

// What a drop's walk hands to the task list.
struct Walked {
  std::vector<remote::FileJob> jobs;
  std::shared_ptr<remote::WalkGuard> guard = std::make_shared<remote::WalkGuard>();
  std::vector<std::string> errors;  // a dropped remote path that could not be looked up
};

struct WalkedAll {
  std::vector<remote::WalkEntry> entries;
  std::shared_ptr<remote::WalkGuard> guard = std::make_shared<remote::WalkGuard>();
  std::vector<SFTPFrame::Session> sessions;  // the live ones, in registry order
};

}  // namespace

void SFTPFrame::upload(const std::vector<std::string>& local_paths) {
  if (cb_all->IsChecked()) {
    upload_all(local_paths);
    return;
  }
  auto browsing_sftp = browsing();
  if (!browsing_sftp) return;
  const std::string remote_root = remote->work_path;
  std::vector<fs::path> folders;
  for (const auto& p : local_paths) {
    const fs::path path = local_path(p);
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      folders.push_back(path);
      continue;
    }
    const auto size = fs::file_size(path, ec);
    const std::string remote_path = remote::entry_path(remote_root, utf8_of(path.filename()));
    tasks_view->add_task(
        std::make_shared<transfer::sftp_task>("upload", conn, path, remote_path, ec ? 0 : size, observer()),
        utf8_of(path.filename()), ec ? 0 : size, p, remote_path);
  }
  if (folders.empty()) {
    remote->relist();
    return;
  }
  // The remote folders are made on a worker; the tasks come when the walk is done.
  walk<Walked>(
      [browsing_sftp, folders, remote_root](const remote::Context& c) {
        Walked w;
        for (const auto& folder : folders) {
          auto jobs = remote::walk_upload(*browsing_sftp, folder, remote_root, *w.guard, c);
          w.jobs.insert(w.jobs.end(), jobs.begin(), jobs.end());
        }
        return w;
      },
      [this, session = conn](remote::Result<Walked> r) {
        if (!r) {
          kit::mErrorDlg(from_utf8(r.error()));
          return;
        }
        tasks_view->show_walk_notes(*r->guard);
        for (const auto& job : r->jobs)
          tasks_view->add_task(
              std::make_shared<transfer::sftp_task>("upload", session, job.local, job.remote, job.size, observer()),
              utf8_of(job.local.filename()), job.size, utf8_of(job.local), job.remote);
        remote->relist();
      },
      "mkdir");
}

void SFTPFrame::download(const std::vector<std::string>& remote_paths) {
  if (local->drive_view()) return;
  auto browsing_sftp = browsing();
  if (!browsing_sftp) return;
  const fs::path local_root = local_path(local->work_path);
  walk<Walked>(
      [browsing_sftp, remote_paths, local_root](const remote::Context& c) {
        Walked w;
        for (const auto& p : remote_paths) {
          try {
            auto jobs = remote::walk_download(*browsing_sftp, p, local_root, *w.guard, c);
            w.jobs.insert(w.jobs.end(), jobs.begin(), jobs.end());
          } catch (const ssh::SftpError& e) {
            w.errors.push_back(e.what());  // this path only; the others go on
          }
        }
        return w;
      },
      [this, session = conn](remote::Result<Walked> r) {
        if (!r) {
          kit::mErrorDlg(from_utf8(r.error()));
          return;
        }
        for (const auto& e : r->errors) kit::mErrorDlg(from_utf8(e));
        tasks_view->show_walk_notes(*r->guard);
        for (const auto& job : r->jobs)
          tasks_view->add_task(std::make_shared<transfer::sftp_task>("download", session, job.local, job.remote,
                                                                     job.size, observer(), job.mtime),
                               utf8_of(job.local.filename()), job.size, utf8_of(job.local), job.remote);
      },
      "stat");
}

void SFTPFrame::upload_all(const std::vector<std::string>& local_paths) {
  std::vector<fs::path> dropped;
  for (const auto& p : local_paths) dropped.push_back(local_path(p));
  const fs::path local_root = local_path(local->work_path);
  const std::string remote_root = remote->work_path;
  // The walk and the liveness test of every session (a round trip each) run on a worker.
  walk<WalkedAll>(
      [dropped, snapshot = app::globals.multi_ssh_conn.snapshot()](const remote::Context& c) {
        WalkedAll w;
        w.guard->stop_on(c.stop());
        w.entries = remote::walk_dropped(dropped, w.guard.get());
        c.check();
        w.sessions = transfer::live_sessions(snapshot);
        c.check();
        return w;
      },
      [this, local_root, remote_root](remote::Result<WalkedAll> r) {
        if (!r) {
          kit::mErrorDlg(from_utf8(r.error()));
          return;
        }
        tasks_view->show_walk_notes(*r->guard);
        for (const auto& session : r->sessions) {
          auto task = std::make_shared<transfer::upload_task>(session, r->entries, observer());
          task->set_roots(local_root, remote_root);
          tasks_view->add_multi_task(task, session->host.get(), utf8_of(local_root), remote_root);
        }
      },
      "upload to every session");
}

}  // namespace harbix::transfer::ui
