#include "app/ui/Myframe.h"

#include <algorithm>

#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/sizer.h>

#include "app/logging.h"
#include "app/placement.h"
#include "app/settings.h"
#include "app/settings_form.h"
#include "app/ui/LogFrame.h"
#include "app/ui/MyApp.h"
#include "app/ui/MyMainPnl.h"
#include "app/ui/MyMenuBar.h"
#include "app/ui/ToolsPopWindow.h"
#include "app/ui/config_dlg.h"
#include "app/ui/web_backend.h"
#include "app/ui/web_terminal.h"
#include "app/update_check.h"
#include "kit/Images.h"
#include "kit/dialogs.h"
#include "kit/mLine.h"
#include "ssh/ssh_client.h"
#include "tools/ui/dhcp_panel.h"
#include "transfer/ui/SFTPFrame.h"
#include "tools/ui/ftp_panel.h"
#include "tools/ui/md5_panel.h"
#include "tools/ui/scan_panel.h"
#include "vdi/ui/CloudPopWindow.h"
#include "vdi/ui/vdi_panel.h"
#include "vdi/vdi_db.h"
#include "workspace/ui/ssh_panel.h"

namespace harbix::app::ui {

Myframe::Myframe(bool start_server, std::vector<std::string> server_switches) {
  // The server comes first: terminal pages built later need it listening.
  if (start_server) {
    web_terminal_ = std::make_unique<WebTerminal>();
    web_terminal_->start(std::move(server_switches));
  }
  Create(nullptr, wxID_ANY, "", wxDefaultPosition, wxSize(1024, 720), wxDEFAULT_FRAME_STYLE | wxCLIP_CHILDREN);
  SetBackgroundColour(*wxWHITE);
  web_backend = get_web_backend();
  std::string config_error;
  try {
    config.read(kConfigFile);
  } catch (const std::exception& e) {
    config_error = e.what();
    logger()->error("config.ini cannot be read: {}", config_error);
  }
  MyApp* app = my_app();
  app_name = app ? app->app_name : "Harbix v" + wxString::FromUTF8(version_text());
  SetTitle(app_name);
  SetMinSize(wxSize(600, 400));
  wxIcon icon;
  icon.CopyFromBitmap(kit::get_image("logo"));
  SetIcon(icon);

  Freeze();
  auto* column = new wxBoxSizer(wxVERTICAL);
  menubarPnl = new MyMenuBar(this);
  column->Add(menubarPnl, 0, wxEXPAND);
  auto* line = new kit::mLine(this, wxHORIZONTAL, wxColour(177, 177, 177));
  line->SetMinSize(wxSize(-1, 1));
  column->Add(line, 0, wxEXPAND);
  mainPnl = new MyMainPnl(this, menubarPnl);
  column->Add(mainPnl, 1, wxEXPAND);
  add_workspace();
  info = new wxInfoBar(this);
  column->Add(info, 0, wxEXPAND);
  SetSizer(column);
  Layout();
  Thaw();

  bind_buttons();
  // The tools, their dialogs and the VDI view wait for the first paint (on the main panel,
  // which fills the window).
  mainPnl->Bind(wxEVT_PAINT, &Myframe::on_first_paint, this);
  restore_placement();
  init_config(config, kConfigFile);
  // The copy stays empty and is never written back (IniFile refuses), so the file keeps every
  // setting and credential for the next start; the user has to know why none applies now.
  if (config.read_failed())
    Message(wxString::FromUTF8("无法读取 config.ini，本次运行不会改写它: ") + wxString::FromUTF8(config_error), 2);
}

Myframe::~Myframe() = default;  // a frame destroyed without closing still stops its server

void Myframe::on_first_paint(wxPaintEvent& event) {
  event.Skip();
  mainPnl->Unbind(wxEVT_PAINT, &Myframe::on_first_paint, this);
  // After the paint: the window is on the screen before anything hidden is made.
  CallAfter([this] { build_after_paint(0); });
}

void Myframe::build_after_paint(std::size_t next) {
  if (IsBeingDeleted() || next >= built_.size()) return;
  build(Later(next));
  // One part per turn, so that input that comes meanwhile is not held up by all of them.
  CallAfter([this, next] { build_after_paint(next + 1); });
}

void Myframe::build_deferred() {
  for (std::size_t part = 0; part < built_.size(); ++part) build(Later(part));
}

void Myframe::build(Later part) {
  bool& built = built_[std::size_t(part)];
  if (built) return;
  built = true;
  switch (part) {
    case Later::tools_popup:
      add_tools_popup();
      break;
    case Later::dlg_scan:
      dlg_scan = make_tool_dialog("网络扫描&唤醒工具", wxSize(800, 600),
                                  [](wxWindow* dlg) -> wxWindow* { return new tools::ui::scan_panel(dlg); });
      break;
    case Later::dlg_ftp:
      dlg_ftp = make_tool_dialog("FTP工具", wxSize(400, 300),
                                 [](wxWindow* dlg) -> wxWindow* { return new tools::ui::ftp_panel(dlg); });
      break;
    case Later::dlg_dhcp:
      dlg_dhcp = make_tool_dialog("DHCP工具", wxSize(600, 400),
                                  [](wxWindow* dlg) -> wxWindow* { return new tools::ui::dhcp_panel(dlg); });
      break;
    case Later::dlg_md5:
      dlg_md5 = make_tool_dialog("MD5工具", wxSize(800, 400),
                                 [](wxWindow* dlg) -> wxWindow* { return new tools::ui::md5_panel(dlg); });
      break;
    case Later::vdi:
      add_vdi();
      break;
    case Later::count:
      break;
  }
}

wxDialog* Myframe::tool_dialog(Later part) {
  build(part);
  switch (part) {
    case Later::dlg_scan:
      return dlg_scan;
    case Later::dlg_ftp:
      return dlg_ftp;
    case Later::dlg_dhcp:
      return dlg_dhcp;
    case Later::dlg_md5:
      return dlg_md5;
    default:
      return nullptr;
  }
}

void Myframe::add_tools_popup() {
  tool_popup = new ToolsPopWindow(this);
  const std::pair<kit::mBitmapButton*, Later> tools[] = {{tool_popup->bt_dhcp, Later::dlg_dhcp},
                                                         {tool_popup->bt_ftp, Later::dlg_ftp},
                                                         {tool_popup->bt_scan, Later::dlg_scan},
                                                         {tool_popup->bt_md5, Later::dlg_md5}};
  for (auto [button, part] : tools)
    button->Bind(wxEVT_BUTTON, [this, which = part](wxCommandEvent&) {
      tool_popup->Dismiss();
      wxDialog* dlg = tool_dialog(which);
      dlg->Show();
      dlg->Raise();
    });
}

void Myframe::add_workspace() {
  workspace::ui::ssh_panel::Options options;
  options.web_backend = web_backend;
  options.open_transfer = [](workspace::ui::ssh_panel*, const std::shared_ptr<ssh::sshClient>& session) {
    transfer::ui::SFTPFrame::open(nullptr, session);
  };
  auto* ssh = new workspace::ui::ssh_panel(mainPnl, options);
  mainPnl->set_children(ssh, nullptr);
  save_batch_form = [ssh] { ssh->save_template(); };
  // The bar's workspace buttons; the panel lives as long as the frame.
  menubarPnl->bt_sftp->Bind(wxEVT_BUTTON, [ssh](wxCommandEvent&) { ssh->open_transfer(); });
  menubarPnl->bt_moniter->Bind(wxEVT_BUTTON, [ssh](wxCommandEvent&) { ssh->open_monitor(); });
  menubarPnl->bt_shellonly->Bind(wxEVT_BUTTON, [ssh](wxCommandEvent&) { ssh->toggle_shell_only(); });
  menubarPnl->bt_split->Bind(wxEVT_BUTTON, [ssh](wxCommandEvent&) { ssh->toggle_split(); });
  menubarPnl->bt_ipmi->Bind(wxEVT_BUTTON, [ssh](wxCommandEvent&) { ssh->open_ipmi(); });
}

void Myframe::add_vdi() {
  vdi::ui::vdi_panel::Options options;
  options.web_backend = web_backend;
  options.switch_to_vdi = [this] { mainPnl->SwitchToVDI(); };
  options.switch_to_ssh = [this] { mainPnl->SwitchToSSH(); };
  MyApp* app = my_app();
  if (app) {
    options.db = app->vdi_db;
    options.conn = app->vdi_conn;
  }
  auto* vdi = new vdi::ui::vdi_panel(mainPnl, options);
  mainPnl->set_children(nullptr, vdi);
  if (app) app->set_vdi_connections(vdi->vdi_db, vdi->vdi_conn);
  cloud_popup = vdi->popup;
  vdi_refresh = [vdi] { vdi->refresh_current(); };
  // Both connections, on a worker: closing may wait for a statement under way.
  vdi_db_disconnect = [vdi] { vdi->disconnect(); };
}

wxDialog* Myframe::make_tool_dialog(const char* title, wxSize size,
                                    const std::function<wxWindow*(wxWindow*)>& make_panel) {
  auto* dlg = new wxDialog(this, wxID_ANY, wxString::FromUTF8(title), wxDefaultPosition, size,
                           wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(make_panel(dlg), 1, wxEXPAND);
  dlg->SetSizer(sizer);
  dlg->CentreOnScreen();
  // Closing only hides it: the tool inside keeps running and is shown again next time.
  dlg->Bind(wxEVT_CLOSE_WINDOW, [dlg](wxCloseEvent&) { dlg->Hide(); });
  return dlg;
}

void Myframe::bind_buttons() {
  menubarPnl->bt_ssh->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { mainPnl->SwitchToSSH(); });
  menubarPnl->bt_vdi->Bind(wxEVT_BUTTON, &Myframe::on_vdi, this);
  menubarPnl->bt_tools->Bind(wxEVT_BUTTON, &Myframe::on_tools, this);
  menubarPnl->bt_vdi_refresh->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    if (vdi_refresh) vdi_refresh();
  });
  menubarPnl->bt_vdi_disconnect->Bind(wxEVT_BUTTON, &Myframe::on_vdi_disconnect, this);
  menubarPnl->bt_showlog->Bind(wxEVT_BUTTON, &Myframe::on_showlog, this);
  menubarPnl->bt_config->Bind(wxEVT_BUTTON, &Myframe::OnConfig, this);
  Bind(wxEVT_CLOSE_WINDOW, &Myframe::OnCloseWindow, this);
}

void Myframe::restore_placement() {
  Placement p = read_placement(config);
  if (p.maximized) {
    Maximize(true);
  } else if (p.rect) {
    SetSize(p.rect->x, p.rect->y, p.rect->width, p.rect->height);
  } else {
    CentreOnScreen();
  }
}

void Myframe::Message(const wxString& text, int kind) {
  int flags = kind == 1 ? wxICON_WARNING : kind == 2 ? wxICON_ERROR : wxICON_NONE;
  info->ShowMessage(text, flags);
}

void Myframe::on_vdi(wxCommandEvent&) {
  build(Later::vdi);
  MyApp* app = my_app();
  if (app && app->vdi_conn && app->vdi_conn->is_connected()) {
    mainPnl->SwitchToVDI();
    return;
  }
  if (cloud_popup) {
    wxWindow* b = menubarPnl->bt_vdi;
    cloud_popup->Move(b->ClientToScreen(wxPoint(0, b->GetSize().GetHeight())));
    cloud_popup->Show();
  }
}

void Myframe::on_vdi_disconnect(wxCommandEvent&) {
  MyApp* app = my_app();
  if (app && app->vdi_conn) app->vdi_conn->close();
  if (vdi_db_disconnect) vdi_db_disconnect();
  mainPnl->SwitchToSSH();
}

void Myframe::on_tools(wxCommandEvent&) {
  build(Later::tools_popup);
  wxWindow* b = menubarPnl->bt_tools;
  tool_popup->Position(b->ClientToScreen(wxPoint(0, b->GetSize().GetHeight())), wxSize(0, 0));
  tool_popup->Popup();
}

void Myframe::on_showlog(wxCommandEvent&) { (new LogFrame(this))->Show(); }

void Myframe::OnConfig(wxCommandEvent&) {
  config_dlg dlg(nullptr, wxPROPSHEET_LISTBOOK);
  if (dlg.ShowModal() == wxID_OK) {
    try {
      apply_settings(dlg.form(), config, kConfigFile);
    } catch (const std::exception& e) {
      logger()->error("settings could not be saved: {}", e.what());
      Message(wxString::FromUTF8(e.what()), 2);
    }
  }
}

void Myframe::OnCloseWindow(wxCloseEvent& event) {
  // The transfer windows go first, while their sessions still exist: one question for all of
  // them if any task is still to run, then their tasks end in the order of their lists.
  std::vector<transfer::ui::SFTPFrame*> transfers;
  for (wxWindow* w : wxTopLevelWindows)
    if (auto* f = dynamic_cast<transfer::ui::SFTPFrame*>(w); f && !f->IsBeingDeleted()) transfers.push_back(f);
  const bool running = std::any_of(transfers.begin(), transfers.end(),
                                   [](const transfer::ui::SFTPFrame* f) { return f->has_unfinished_tasks(); });
  if (running && event.CanVeto()) {
    kit::mWarnDlg ask(wxString::FromUTF8("还有未完成的传输任务，退出将停止这些任务，是否退出？"));
    if (ask.ShowModal() != wxID_OK) {
      event.Veto();
      return;
    }
  }
  for (auto* f : transfers) {
    f->end_tasks();
    f->Destroy();
  }
  wxRect r = GetRect();
  store_placement(config, {r.x, r.y, r.width, r.height}, IsMaximized());
  try {
    if (!config.read_failed()) config.write(kConfigFile);
  } catch (const std::exception& e) {
    logger()->error("config.ini cannot be written: {}", e.what());
  }
  if (save_batch_form) {
    try {
      save_batch_form();
    } catch (const std::exception& e) {
      logger()->error("template.ini cannot be written: {}", e.what());
    }
  }
  stop_background_work();
  Destroy();
}

void Myframe::stop_background_work() {
  if (web_terminal_) web_terminal_->stop();
  std::vector<std::pair<std::string, SessionRegistry::Client>> sessions = globals.multi_ssh_conn.snapshot();
  globals.multi_ssh_conn.clear();
  globals.cur_conn = nullptr;
  if (MyApp* app = my_app(); app && app->vdi_conn) sessions.emplace_back("VDI", app->vdi_conn);
  // Each close waits for the session's pump thread to end.
  for (const auto& [host, client] : sessions) {
    try {
      client->close();
    } catch (const std::exception& e) {
      logger()->error("{}: the session could not be closed: {}", host, e.what());
    }
  }
}

}  // namespace harbix::app::ui
