#include "app/ui/MyApp.h"

#include <wx/stdpaths.h>
#include <wx/utils.h>

#include "app/logging.h"
#include "app/ui/Myframe.h"
#include "app/ui/shots.h"
#include "app/ui/update_prompt.h"
#include "kit/look.h"

namespace harbix::app::ui {

bool MyApp::OnInit() {
  try {
    setup_error_log("error.log");
  } catch (const std::exception& e) {
    wxLogError("%s", e.what());
  }
  kit::use_chinese();
  wxInitAllImageHandlers();
  app_name = "Harbix v" + wxString::FromUTF8(version_text());
  SetAppName(app_name);
  installDir = std::filesystem::path(wxStandardPaths::Get().GetExecutablePath().utf8_string()).parent_path();
  start_update_check();

  mainframe = new Myframe();
  install_startup_hooks(mainframe);
  mainframe->Show();
  return true;
}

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
  ui::start_update_check(GetConfig().get("default", "update_server").value_or(""),
                         [](std::function<void()> fn) { wxTheApp->CallAfter(std::move(fn)); });
}

}  // namespace harbix::app::ui
