#include "app/ui/MyApp.h"

#include <wx/stdpaths.h>
#include <wx/utils.h>

#include "app/gui_thread.h"
#include "app/logging.h"
#include "app/settings_table.h"
#include "app/ui/Myframe.h"
#include "app/ui/host_key_prompt.h"
#include "app/ui/shots.h"
#include "app/ui/update_prompt.h"
#include "kit/gui_post.h"
#include "kit/look.h"
#include "workspace/ui/passphrase_prompt.h"

namespace harbix::app::ui {
namespace {

// Called inside a catch block: names what was thrown.
void log_current_exception(const char* where) {
  try {
    throw;
  } catch (const std::exception& e) {
    logger()->error("{} failed: {}", where, e.what());
  } catch (...) {
    logger()->error("{} failed with an unknown error", where);
  }
}

}  // namespace

MyApp::~MyApp() { kit::GuiQueue::close(); }

bool MyApp::OnInit() {
  // From here on a blocking call on this thread is a fault (app/gui_thread.h).
  register_gui_thread();
  kit::GuiQueue::open(this);
  try {
    setup_error_log("error.log");
  } catch (const std::exception& e) {
    wxLogError("%s", e.what());
  }
  kit::use_chinese();
  wxInitAllImageHandlers();
  init_identity();
  // Before the first login: every login of the program checks host keys against known_hosts.
  try {
    install_host_key_checking();
    workspace::ui::install_passphrase_questions();
  } catch (const std::exception& e) {
    logger()->error("the host-key check cannot be set up: {}", e.what());
  }

  // What the toolkit left of the command line (GTK takes its own options) are the web
  // terminal server's switches.
  std::vector<std::string> switches;
  for (int i = 1; i < argc; ++i) switches.push_back(argv[i].utf8_string());
  mainframe = new Myframe(true, std::move(switches));
  install_startup_hooks(mainframe);
  mainframe->Show();
  start_update_check();
  return true;
}

// From here on the application object goes away: other threads' posts are dropped.
int MyApp::OnExit() {
  stop_host_key_questions();
  workspace::ui::stop_passphrase_questions();
  kit::GuiQueue::close();
  return wxApp::OnExit();
}

void MyApp::init_identity() {
  app_name = "Harbix v" + wxString::FromUTF8(version_text());
  SetAppName(app_name);
  installDir = std::filesystem::path(wxStandardPaths::Get().GetExecutablePath().utf8_string()).parent_path();
}

// Every handler of every window runs through here, so the catch sits right around the handler:
// the toolkit's own frames (GTK's C code among them) never see the exception.
void MyApp::CallEventHandler(wxEvtHandler* handler, wxEventFunctor& functor, wxEvent& event) const {
  try {
    wxApp::CallEventHandler(handler, functor, event);
  } catch (...) {
    log_current_exception("an event handler");
  }
}

// Calls posted with CallAfter do not go through CallEventHandler: the application, the first
// filter every event meets, runs them itself inside a catch.
int MyApp::FilterEvent(wxEvent& event) {
  if (event.GetEventType() != wxEVT_ASYNC_METHOD_CALL) return wxApp::FilterEvent(event);
  try {
    static_cast<wxAsyncMethodCallEvent&>(event).Execute();
  } catch (...) {
    log_current_exception("a posted call");
  }
  return Event_Processed;
}

bool MyApp::OnExceptionInMainLoop() {
  log_current_exception("the event loop");
  return true;
}

void MyApp::OnUnhandledException() { log_current_exception("the program"); }

MyApp* my_app() { return dynamic_cast<MyApp*>(wxTheApp); }

void MyApp::set_vdi_connections(std::shared_ptr<vdi::vdi_db> db, std::shared_ptr<ssh::sshClient> conn) {
  vdi_db = std::move(db);
  vdi_conn = std::move(conn);
}

IniFile MyApp::GetConfig() const {
  IniFile config;
  config.read("config.ini");
  return config;
}

void MyApp::start_update_check() {
  std::string server;
  try {
    server = read_setting(GetConfig(), setting("update_server"));
  } catch (const std::exception& e) {
    logger()->error("config.ini cannot be read: {}", e.what());  // the main frame says so too
  }
  // The prompt belongs to the main frame: once the frame is closed (the program is ending),
  // a late answer brings up no dialog.
  ui::start_update_check(server, mainframe->poster(), update_checks);
}

}  // namespace harbix::app::ui
