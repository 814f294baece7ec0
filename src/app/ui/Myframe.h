#pragma once
// The main window: button bar, main panel (SSH workspace or VDI view), information bar, the
// tools popup and the four tool dialogs. Starts the web terminal server first, restores its
// placement, and on close writes placement and the batch-connect form back, then stops the
// background work in order: the web terminal server (whose workers use the sessions), then
// every registered session and the VDI connection with their pumps. GUI thread only.
//
// The frame paints first and builds what the start does not show afterwards: the tools popup,
// the tool dialogs and the VDI view are made right after the first paint, one per turn of the
// event loop, each once. Until then their fields are null, and whatever needs one of them
// first (a button pressed early) builds it on the spot.

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/frame.h>
#include <wx/infobar.h>

#include "app/delivery.h"
#include "app/ini_file.h"
#include "kit/gui_post.h"

class wxDialog;

namespace harbix::app::ui {

class MyMainPnl;
class MyMenuBar;
class ToolsPopWindow;
class WebTerminal;

class Myframe : public wxFrame {
 public:
  // `start_server`: start the web terminal server (the GUI tests build frames without one).
  // `server_switches`: the web terminal server's "--name=value" switches from the command line.
  explicit Myframe(bool start_server = true, std::vector<std::string> server_switches = {});
  ~Myframe() override;

  // kind 0: no icon, 1: warning, 2: error.
  void Message(const wxString& text, int kind = 0);

  wxString web_backend;
  IniFile config;
  wxString app_name;
  MyMainPnl* mainPnl;
  wxInfoBar* info;
  MyMenuBar* menubarPnl;
  ToolsPopWindow* tool_popup = nullptr;
  wxDialog* dlg_scan = nullptr;
  wxDialog* dlg_ftp = nullptr;
  wxDialog* dlg_dhcp = nullptr;
  wxDialog* dlg_md5 = nullptr;
  wxWindow* ssh_menu = nullptr;
  wxWindow* cloud_popup = nullptr;

  // Set by the subsystems that plug in: the workspace saves its batch-connect form on close,
  // the VDI view refreshes its current page and drops its database connection.
  std::function<void()> save_batch_form;
  std::function<void()> vdi_refresh;
  std::function<void()> vdi_db_disconnect;

  void OnCloseWindow(wxCloseEvent& event);
  void OnConfig(wxCommandEvent& event);

  // Builds now whatever of the above the first paint left for later; what is built stays.
  void build_deferred();

  // For workers whose results belong to the main window (the update check): runs a call on
  // the GUI thread while this frame exists, drops it once the frame is gone. Any thread.
  Post poster() const { return life_.poster(); }

 private:
  // The parts the start does not show, in the order they are built after the first paint.
  enum class Later { tools_popup, dlg_scan, dlg_ftp, dlg_dhcp, dlg_md5, vdi, count };
  void build(Later part);  // once: later calls do nothing
  void build_after_paint(std::size_t next);
  void on_first_paint(wxPaintEvent& event);
  wxDialog* tool_dialog(Later part);  // built when it is not yet
  void add_workspace();
  void add_vdi();
  void add_tools_popup();
  wxDialog* make_tool_dialog(const char* title, wxSize size, const std::function<wxWindow*(wxWindow*)>& make_panel);
  void bind_buttons();
  void restore_placement();
  void on_vdi(wxCommandEvent&);
  void on_vdi_disconnect(wxCommandEvent&);
  void on_tools(wxCommandEvent&);
  void on_showlog(wxCommandEvent&);
  void stop_background_work();

  std::unique_ptr<WebTerminal> web_terminal_;
  std::array<bool, std::size_t(Later::count)> built_{};
  kit::WindowLife life_;
};

}  // namespace harbix::app::ui
