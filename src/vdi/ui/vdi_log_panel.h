#pragma once
// The VDI view's log page: the catalogue of log files per kind of problem, the log view that
// shows a log of the controller read over the console session with errors and warnings
// styled, and the job panel that follows one scheduler job in a live terminal. The log
// fetch, the job list's statement and the catalogue download run on workers; their failures
// are told through the program's question queue.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <wx/panel.h>

#include "app/delivery.h"
#include "kit/gui_post.h"
#include "vdi/ui/vdi_page.h"
#include "vdi/vdi_log.h"

class wxBoxSizer;
class wxActivityIndicator;
class wxTextCtrl;
class wxWebView;

namespace harbix::ssh {
class sshClient;
}
namespace harbix::kit {
class CheckIntCtrl;
class FoldPanel;
class mButton;
class mChoice;
class mListCtrl;
class mPlateButton;
class mSTC;
class mToggleButton;
}  // namespace harbix::kit
namespace harbix::editor::ui {
class FindController;
}
namespace harbix::vdi {
class vdi_db;
}

namespace harbix::vdi::ui {

class vdi_log_panel : public wxPanel, public VdiPage {
 public:
  // Runs one command line on the controller and returns its standard output (any thread).
  using Runner = std::function<std::string(const std::string&)>;

  vdi_log_panel(wxWindow* parent, std::shared_ptr<vdi::vdi_db> db, std::shared_ptr<ssh::sshClient> conn,
                const wxString& web_backend = "");
  ~vdi_log_panel() override;

  // Reloads loglist.json into the kind list.
  void refresh() override;
  // The log fetch: the lines of `req` in the chosen log, else `path` (or the chosen log) by
  // "打印末尾"; a refused value is shown and nothing is sent.
  void get_log_text(std::optional<std::string> path = std::nullopt, std::optional<std::string> req = std::nullopt);
  bool fetching() const { return fetching_; }

  void choose_kind(const wxString& kind);
  void on_filter();
  void on_export();
  // Writes the view's whole text to `file` in the platform's text encoding.
  bool export_to(const std::filesystem::path& file);
  void on_edit_catalogue();
  void on_download();
  // The download after the user agreed: the catalogue from the file server in place of the
  // local one when the reply is a catalogue; every failure shown.
  void download_catalogue();
  void on_url_trace();
  // The choice refilled with that trace's logs and the first one fetched.
  void apply_trace(std::size_t index);

  void show_jobs();
  void show_logs();
  void refresh_jobs();
  bool jobs_loading() const;
  bool downloading() const { return downloading_; }
  void trace_job(std::int64_t job_id);
  // The web terminal address that logs in to the console session and follows the job.
  wxString job_url(std::int64_t job_id) const;

  std::shared_ptr<vdi::vdi_db> vdi_db;
  std::shared_ptr<ssh::sshClient> conn;
  vdi::LogCatalogue log_dict;
  Runner run;  // conn->recv unless a caller puts another in its place
  std::filesystem::path catalogue_file = "loglist.json";

  wxPanel* log_panel;
  kit::FoldPanel* fold;
  kit::mListCtrl* kind_list;
  wxTextCtrl* custom_path;
  kit::mPlateButton* bt_job_trace;
  kit::mPlateButton* bt_url_trace;
  kit::mChoice* log_choice;
  kit::mButton* bt_query;
  wxActivityIndicator* ai;
  kit::CheckIntCtrl* tail_lines;
  kit::mToggleButton* bt_wrap;
  kit::mButton *bt_filter, *bt_find, *bt_export, *bt_edit, *bt_download, *bt_refresh;
  kit::mSTC* stc;

  wxPanel* job_panel;
  kit::mButton *bt_back, *bt_job_refresh;
  kit::CheckIntCtrl* recent;
  kit::mListCtrl* job_list;
  wxWebView* web = nullptr;  // made by the first trace

 private:
  wxPanel* build_log_panel();
  wxPanel* build_job_panel(const wxString& web_backend);
  wxWindow* build_left_column(wxWindow* parent);
  wxSizer* build_tool_row(wxWindow* parent);
  void show_text(const std::string& text);
  void end_fetch();
  // A failure's text in a message box, asked when no other question is open.
  void tell(const std::string& text, const char* title = "信息");

  wxBoxSizer* job_body_ = nullptr;
  wxString web_backend_;
  std::unique_ptr<editor::ui::FindController> find_;
  bool fetching_ = false;
  bool downloading_ = false;
  app::Latest jobs_;  // a slower job list asked before is dropped
  kit::WindowLife life_;
};

}  // namespace harbix::vdi::ui
