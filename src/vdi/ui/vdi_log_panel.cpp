#include "vdi/ui/vdi_log_panel.h"

#include <fstream>

#include <wx/activityindicator.h>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/sizer.h>
#include <wx/srchctrl.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>
#include <wx/webview.h>

#include "app/globals.h"
#include "app/logging.h"
#include "app/utils.h"
#include "kit/CheckIntCtrl.h"
#include "kit/FoldPanel.h"
#include "kit/dialogs.h"
#include "kit/look.h"
#include "kit/mButton.h"
#include "kit/mChoice.h"
#include "kit/mListCtrl.h"
#include "kit/mPlateButton.h"
#include "kit/mSTC.h"
#include "kit/questions.h"
#include "platform/text.h"
#include "ssh/ssh_client.h"
#include "vdi/log_download.h"
#include "vdi/ui/api_trace_dlg.h"
#include "vdi/vdi_db.h"
#include "workspace/terminal_url.h"
#include "editor/ui/file_viewer.h"
#include "workspace/ui/scp_panel.h"
#include "editor/ui/stc_search.h"

namespace harbix::vdi::ui {

namespace {

const wxString kQuick = wxString::FromUTF8("快速查询");
const wxString kCustom = wxString::FromUTF8("自定义查询");
const wxString kAdvanced = wxString::FromUTF8("高级查询");

kit::mButton* blue_button(wxWindow* parent, const char* label, int width) {
  return new kit::mButton(parent, wxString::FromUTF8(label), wxColour(1, 155, 219), wxSize(width, 23), wxID_ANY, 9);
}

}  // namespace

vdi_log_panel::vdi_log_panel(wxWindow* parent, std::shared_ptr<vdi::vdi_db> db, std::shared_ptr<ssh::sshClient> session,
                             const wxString& web_backend)
    : wxPanel(parent), vdi_db(std::move(db)), conn(std::move(session)) {
  SetBackgroundColour(kit::bgcolor());
  run = [c = conn](const std::string& command) { return c->recv(command); };
  log_panel = build_log_panel();
  job_panel = build_job_panel(web_backend);
  job_panel->Hide();
  auto* sizer = new wxBoxSizer(wxHORIZONTAL);
  sizer->Add(log_panel, 1, wxEXPAND);
  sizer->Add(job_panel, 1, wxEXPAND);
  SetSizer(sizer);
  refresh();
}

vdi_log_panel::~vdi_log_panel() = default;

wxPanel* vdi_log_panel::build_log_panel() {
  auto* panel = new wxPanel(this);
  panel->SetBackgroundColour(kit::bgcolor());
  auto* right = new wxBoxSizer(wxVERTICAL);
  right->Add(build_tool_row(panel), 0, wxEXPAND | wxBOTTOM, 2);
  stc = new kit::mSTC(panel, kit::mSTC::plain);
  stc->StyleSetForeground(wxSTC_STYLE_DEFAULT, *wxBLACK);
  stc->StyleSetBackground(wxSTC_STYLE_DEFAULT, *wxWHITE);
  stc->StyleSetBold(wxSTC_STYLE_DEFAULT, false);
  stc->StyleSetItalic(wxSTC_STYLE_DEFAULT, false);
  stc->StyleClearAll();
  stc->StyleSetForeground(kErrorStyle, *wxRED);
  stc->StyleSetBold(kErrorStyle, true);
  stc->StyleSetForeground(kWarningStyle, wxColour(255, 165, 0));
  stc->StyleSetBold(kWarningStyle, true);
  stc->SetWrapMode(wxSTC_WRAP_NONE);
  find_ = std::make_unique<editor::ui::FindController>(this, stc);
  stc->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& e) {
    if (e.GetModifiers() == wxMOD_CONTROL && e.GetKeyCode() == 'F')
      find_->open(false);
    else
      e.Skip();
  });
  right->Add(stc, 1, wxEXPAND);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(build_left_column(panel), 0, wxEXPAND | wxRIGHT, 2);
  row->Add(right, 1, wxEXPAND);
  panel->SetSizer(row);
  return panel;
}

wxWindow* vdi_log_panel::build_left_column(wxWindow* parent) {
  fold = new kit::FoldPanel(parent, {kQuick, kCustom, kAdvanced});
  fold->SetMinSize(wxSize(200, -1));
  fold->SetMaxSize(wxSize(200, -1));
  wxPanel* quick = fold->panels.at(kQuick);
  kind_list = new kit::mListCtrl(quick, {wxString::FromUTF8("问题类型")}, wxSize(-1, 400), false, false, true);
  kind_list->SetSortable(false);
  kind_list->SetColumnWidth(0, 190);
  fold->Add(kQuick, kind_list->search_ctrl);
  fold->Add(kQuick, kind_list);
  kind_list->Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent& e) { choose_kind(e.GetText()); });

  custom_path =
      new wxTextCtrl(fold->panels.at(kCustom), wxID_ANY, "", wxDefaultPosition, wxSize(150, -1), wxTE_PROCESS_ENTER);
  custom_path->SetHint(wxString::FromUTF8("输入路径回车查询"));
  custom_path->Bind(wxEVT_TEXT_ENTER,
                    [this](wxCommandEvent&) { get_log_text(std::string(custom_path->GetValue().utf8_str())); });
  fold->Add(kCustom, custom_path);

  wxPanel* advanced = fold->panels.at(kAdvanced);
  bt_job_trace = new kit::mPlateButton(advanced, "", wxString::FromUTF8("vdi-scheduler任务追踪"));
  bt_url_trace = new kit::mPlateButton(advanced, "", wxString::FromUTF8("url请求错误追踪"));
  bt_job_trace->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { show_jobs(); });
  bt_url_trace->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_url_trace(); });
  fold->Add(kAdvanced, bt_job_trace);
  fold->Add(kAdvanced, bt_url_trace);
  fold->ExpandAll();
  return fold;
}

wxSizer* vdi_log_panel::build_tool_row(wxWindow* parent) {
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  log_choice = new kit::mChoice(parent, wxString::FromUTF8("问题日志"), {wxString()}, wxDefaultSize, 9);
  log_choice->choice->SetMinSize(wxSize(260, -1));
  bt_query = blue_button(parent, "查询", 50);
  ai = new wxActivityIndicator(parent);
  ai->Hide();
  tail_lines = new kit::CheckIntCtrl(parent, wxString::FromUTF8("打印末尾"), wxString::FromUTF8("行"), 1000, 1);
  bt_wrap = new kit::mToggleButton(parent, wxString::FromUTF8("自动换行"));
  wxFont wrap_font = kit::program_font(9, true);
  wrap_font.SetFaceName(wxString::FromUTF8("微软雅黑"));
  bt_wrap->SetFont(wrap_font);
  bt_filter = blue_button(parent, "筛选", 50);
  bt_find = blue_button(parent, "查找", 50);
  bt_export = blue_button(parent, "导出", 50);
  bt_edit = blue_button(parent, "自定义日志", 75);
  bt_download = blue_button(parent, "同步日志库", 75);
  bt_refresh = blue_button(parent, "刷新", 50);
  row->Add(log_choice, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 2);
  row->Add(bt_query, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 2);
  row->Add(ai, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 2);
  row->AddStretchSpacer();
  row->Add(tail_lines, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 2);
  row->Add(bt_wrap, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 2);
  for (kit::mButton* b : {bt_filter, bt_find, bt_export, bt_edit, bt_download, bt_refresh})
    row->Add(b, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 2);

  bt_query->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { get_log_text(); });
  bt_wrap->Bind(wxEVT_TOGGLEBUTTON, [this](wxCommandEvent&) {
    stc->SetWrapMode(bt_wrap->IsPressed() ? wxSTC_WRAP_WORD : wxSTC_WRAP_NONE);
  });
  bt_filter->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_filter(); });
  bt_find->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { find_->open(false); });
  bt_export->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_export(); });
  bt_edit->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_edit_catalogue(); });
  bt_download->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_download(); });
  bt_refresh->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { refresh(); });
  return row;
}

wxPanel* vdi_log_panel::build_job_panel(const wxString& web_backend) {
  auto* panel = new wxPanel(this);
  panel->SetBackgroundColour(kit::bgcolor());
  bt_back = new kit::mButton(panel, wxString::FromUTF8("←返回"), wxColour(1, 155, 219), wxSize(50, -1));
  bt_job_refresh = new kit::mButton(panel, wxString::FromUTF8("刷新"), wxColour(1, 155, 219), wxSize(50, -1));
  recent = new kit::CheckIntCtrl(panel, wxString::FromUTF8("仅查询最近"), wxString::FromUTF8("个任务"), 50, 1);
  auto* top = new wxBoxSizer(wxHORIZONTAL);
  top->Add(bt_back, 0, wxALIGN_CENTER_VERTICAL);
  top->AddSpacer(10);
  top->Add(bt_job_refresh, 0, wxALIGN_CENTER_VERTICAL);
  top->AddSpacer(10);
  top->Add(recent, 0, wxALIGN_CENTER_VERTICAL);

  job_list =
      new kit::mListCtrl(panel, {"ID", wxString::FromUTF8("任务名"), wxString::FromUTF8("创建时间")}, wxSize(350, -1));
  job_list->SetColumnWidth(0, 50);
  job_list->SetColumnWidth(1, 200);
  job_list->SetPopupMenu({wxString::FromUTF8("追踪")}, [this](wxCommandEvent&) {
    long long id = 0;
    if (auto text = job_list->getItemData(0); text && text->ToLongLong(&id)) trace_job(id);
  });
  job_body_ = new wxBoxSizer(wxHORIZONTAL);
  job_body_->Add(job_list, 0, wxEXPAND);
  web_backend_ = web_backend;
  auto* body = job_body_;
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(top, 0, wxALL, 2);
  sizer->Add(body, 1, wxEXPAND);
  panel->SetSizer(sizer);

  bt_back->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { show_logs(); });
  bt_job_refresh->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { refresh_jobs(); });
  return panel;
}

void vdi_log_panel::refresh() {
  kind_list->DeleteAllItems();
  kind_list->data.clear();
  log_dict.clear();
  try {
    log_dict = vdi::load_log_catalogue(catalogue_file);
  } catch (const std::exception& e) {
    app::logger()->error("the log catalogue {} cannot be loaded: {}", catalogue_file.string(), e.what());
    return;
  }
  for (const LogKind& kind : log_dict) kind_list->addRow({wxString::FromUTF8(kind.name)});
}

void vdi_log_panel::choose_kind(const wxString& kind) {
  const std::string name(kind.utf8_str());
  for (const LogKind& k : log_dict) {
    if (k.name != name) continue;
    std::vector<wxString> paths;
    for (const std::string& p : k.paths) paths.push_back(wxString::FromUTF8(p));
    log_choice->SetChoice(paths);
    return;
  }
}

void vdi_log_panel::get_log_text(std::optional<std::string> path, std::optional<std::string> req) {
  LogRead read;
  read.path = path ? *path : std::string(log_choice->GetStringSelection().utf8_str());
  read.request_id = std::move(req);
  read.tail = tail_lines->IsChecked();
  read.lines = tail_lines->GetValue();
  std::string command;
  try {
    command = vdi::log_command(read);
  } catch (const RefusedValue& e) {
    kit::mMessageBox(wxString::FromUTF8("不允许的输入: ") + wxString::FromUTF8(e.value()));
    return;
  }
  fetching_ = true;
  bt_query->Disable();
  ai->Show();
  ai->Start();
  Layout();
  app::new_thread([run = run, command, post = life_.poster(), self = this] {
    std::string text, error;
    try {
      text = run(command);
    } catch (const std::exception& e) {
      error = e.what();
    }
    // From the fetch worker to the GUI thread; dropped once the page is gone.
    post([self, text = std::move(text), error] {
      if (error.empty())
        self->show_text(text);
      else
        self->tell(error);
      self->end_fetch();
    });
  });
}

void vdi_log_panel::show_text(const std::string& text) {
  // The raw bytes go in as they are, so the view's positions are the runs' byte offsets.
  stc->ClearAll();
  stc->AddTextRaw(text.data(), int(text.size()));
  stc->StartStyling(0);
  stc->SetStyling(int(text.size()), 0);
  for (const StyleRun& r : vdi::highlight_runs(text)) {
    stc->StartStyling(int(r.offset));
    stc->SetStyling(int(r.length), r.style);
  }
}

void vdi_log_panel::end_fetch() {
  ai->Stop();
  ai->Hide();
  bt_query->Enable();
  fetching_ = false;
  Layout();
}

void vdi_log_panel::on_filter() {
  workspace::ui::mInputDlg dlg(this, wxString::FromUTF8("筛选seq"), wxString::FromUTF8("输入req-id："));
  if (dlg.ShowModal() != wxID_OK) return;
  get_log_text(std::nullopt, std::string(dlg.input->GetValue().utf8_str()));
}

void vdi_log_panel::on_export() {
  wxFileDialog dlg(this, wxString::FromUTF8("保存文件"), "", "", "Text files (*.txt)|*.txt",
                   wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  if (dlg.ShowModal() != wxID_OK) return;
  export_to(std::filesystem::path(dlg.GetPath().utf8_string()));
}

bool vdi_log_panel::export_to(const std::filesystem::path& file) {
  const wxCharBuffer raw = stc->GetTextRaw();
  const std::string text = platform::utf8_to_native(std::string_view(raw.data(), raw.length()));
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(text.data(), std::streamsize(text.size()));
  out.flush();
  if (out) return true;
  kit::mMessageBox(wxString::FromUTF8("无法写入 ") + wxString::FromUTF8(file.string()));
  return false;
}

void vdi_log_panel::on_edit_catalogue() {
  try {
    auto* viewer = new editor::ui::file_viewer("loglist.json", 1, wxSize(800, 600), false, catalogue_file);
    viewer->Show();
  } catch (const std::exception& e) {
    kit::mMessageBox(wxString::FromUTF8(e.what()));
  }
}

void vdi_log_panel::on_download() {
  kit::mWarnDlg ask(wxString::FromUTF8("是否用线上配置替换本地配置？"));
  if (ask.ShowModal() != wxID_OK) return;
  download_catalogue();
}

void vdi_log_panel::download_catalogue() {
  const std::string server = app::globals.catalogue_server.get();
  if (server.empty()) {
    kit::mMessageBox(wxString::FromUTF8("未设置日志库服务器，请先在设置中填写日志库服务器地址"));
    return;
  }
  if (downloading_) return;
  downloading_ = true;
  bt_download->Disable();
  app::new_thread([server, file = catalogue_file, post = life_.poster(), self = this] {
    std::string failure;
    try {
      const HttpReply reply = vdi::http_get(vdi::catalogue_url(server));
      if (reply.status != 200)
        failure = "HTTP " + std::to_string(reply.status);
      else
        vdi::replace_catalogue(file, reply.body);
    } catch (const std::exception& e) {
      failure = e.what();
      app::logger()->error("the log catalogue download failed: {}", failure);
    }
    // From the download worker to the GUI thread; dropped once the page is gone.
    post([self, failure] {
      self->downloading_ = false;
      self->bt_download->Enable();
      if (!failure.empty()) {
        self->tell(failure);
        return;
      }
      self->refresh();
    });
  });
}

void vdi_log_panel::tell(const std::string& text, const char* title) {
  app::Question q;
  q.title = title;
  q.text = text;
  q.can_cancel = false;
  kit::ask(life_, std::move(q));
}

void vdi_log_panel::on_url_trace() {
  api_trace_dlg dlg(this);
  if (dlg.ShowModal() != wxID_OK) return;
  if (auto index = dlg.selection()) apply_trace(*index);
}

void vdi_log_panel::apply_trace(std::size_t index) {
  const auto traces = vdi::url_traces();
  if (index >= traces.size()) return;
  std::vector<wxString> files;
  for (std::string_view f : traces[index].files) files.push_back(wxString::FromUTF8(f.data(), f.size()));
  log_choice->SetChoice(files);
  get_log_text();
}

void vdi_log_panel::show_jobs() {
  log_panel->Hide();
  job_panel->Show();
  Layout();
  refresh_jobs();
}

void vdi_log_panel::show_logs() {
  job_panel->Hide();
  log_panel->Show();
  Layout();
}

void vdi_log_panel::refresh_jobs() {
  const std::optional<std::int64_t> count =
      recent->IsChecked() ? std::optional<std::int64_t>(recent->GetValue()) : std::nullopt;
  const std::uint64_t ticket = jobs_.next();
  bt_job_refresh->Disable();
  app::new_thread([db = vdi_db, count, ticket, post = life_.poster(), self = this] {
    Rows rows;
    std::string error;
    try {
      rows = db->get_jobs(count);
    } catch (const std::exception& e) {
      error = e.what();
    }
    // From the job list worker to the GUI thread; an outdated refresh shows nothing.
    post([self, ticket, rows = std::move(rows), error] {
      if (!self->jobs_.current(ticket)) return;
      self->bt_job_refresh->Enable();
      if (!error.empty()) {
        self->tell(error, "错误");  // the list keeps its rows
        return;
      }
      self->job_list->DeleteAllItems();
      self->job_list->data.clear();
      for (const Row& r : rows) {
        kit::Row row;
        for (const Cell& c : r) row.emplace_back(wxString::FromUTF8(cell_text(c)));
        self->job_list->addRow(std::move(row));
      }
    });
  });
}

bool vdi_log_panel::jobs_loading() const { return !bt_job_refresh->IsEnabled(); }

wxString vdi_log_panel::job_url(std::int64_t job_id) const {
  return wxString::FromUTF8(workspace::terminal_url(conn->host.get(), conn->port.text(), conn->username.get(),
                                                    conn->password.get(), vdi::job_trace_command(job_id)));
}

void vdi_log_panel::trace_job(std::int64_t job_id) {
  // The web view is made for the first trace: it starts the web engine's processes, which an
  // engineer who never traces a job should not pay for.
  if (!web) {
    web = wxWebView::New(job_panel, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                         web_backend_.empty() ? wxString(wxWebViewBackendDefault) : web_backend_);
    if (!web) {
      app::logger()->error("no web view for the job terminal (backend \"{}\")", std::string(web_backend_.utf8_str()));
      return;
    }
    job_body_->Add(web, 1, wxEXPAND);
    job_panel->Layout();
  }
  web->LoadURL(job_url(job_id));
}

}  // namespace harbix::vdi::ui
