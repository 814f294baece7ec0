#pragma once
// The application object: sets up error logging and the Chinese look, builds the main frame,
// starts the update check for it, and holds the VDI connection pair that every VDI page uses.
// An exception that escapes an event handler or a posted call of any window is logged at
// ERROR and the program goes on: one failed action must not end the program.

#include <filesystem>
#include <memory>

#include <wx/app.h>
#include <wx/string.h>

#include "app/delivery.h"
#include "app/ini_file.h"

namespace harbix::ssh {
class sshClient;
}
namespace harbix::vdi {
class vdi_db;
}

namespace harbix::app::ui {

class Myframe;

class MyApp : public wxApp {
 public:
  ~MyApp() override;
  bool OnInit() override;
  int OnExit() override;

  void CallEventHandler(wxEvtHandler* handler, wxEventFunctor& functor, wxEvent& event) const override;
  int FilterEvent(wxEvent& event) override;
  bool OnExceptionInMainLoop() override;
  void OnUnhandledException() override;

  // The VDI view creates the pair when it is built and registers it here.
  void set_vdi_connections(std::shared_ptr<vdi::vdi_db> db, std::shared_ptr<ssh::sshClient> conn);
  // A fresh parse of config.ini on every call; throws std::system_error when it cannot be read.
  IniFile GetConfig() const;

  wxString app_name;
  std::filesystem::path installDir;
  std::shared_ptr<vdi::vdi_db> vdi_db;
  std::shared_ptr<ssh::sshClient> vdi_conn;
  Myframe* mainframe = nullptr;
  // The update checks this run started; only the newest one's result is shown.
  std::shared_ptr<Latest> update_checks = std::make_shared<Latest>();

 protected:
  // The application name and the program's folder: what every start sets before the frame.
  void init_identity();

 private:
  void start_update_check();
};

// The running MyApp; nullptr when another application object runs (most GUI tests).
MyApp* my_app();

}  // namespace harbix::app::ui
