#include "workspace/ui/file_edit.h"

#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/utils.h>

#include "app/globals.h"
#include "kit/Images.h"
#include "kit/dialogs.h"
#include "ssh/ssh_client.h"
#include "workspace/remote_replace.h"
#include "workspace/remote_save.h"

namespace harbix::workspace::ui {
namespace {

// The session's time limit bounds how long a save may go without progress.
std::chrono::milliseconds stall_limit() {
  const int seconds = app::globals.timeout.load();
  return std::chrono::seconds(seconds > 0 ? seconds : 10);
}

}  // namespace

file_edit::file_edit(wxWindow* parent, const std::string& remote_path, std::shared_ptr<ssh::sshClient> session,
                     const wxString& txt, const wxString& /*title*/, std::function<void()> refresh_dir)
    : wxFrame(parent, wxID_ANY, wxString::FromUTF8(remote_path), wxDefaultPosition, wxSize(800, 600)),
      path(remote_path),
      conn(std::move(session)),
      refresh_dir_(std::move(refresh_dir)) {
  wxIcon icon;
  icon.CopyFromBitmap(kit::get_image("file_edit"));
  SetIcon(icon);
  CreateStatusBar();
  stc = new kit::mSTC(this, lexer_for_path(path));
  stc->SetMarginWidth(0, 35);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(stc, 1, wxEXPAND);
  SetSizer(sizer);
  if (!txt.empty()) stc->SetText(txt);

  auto* bar = new wxMenuBar;
  auto* file = new wxMenu;
  file->Append(ID_SAVE, wxString::FromUTF8("&保存\tCtrl+S"));
  file->Append(ID_QUIT, wxString::FromUTF8("&退出\tCtrl+Q"));
  bar->Append(file, wxString::FromUTF8("&文件"));
  auto* edit = new wxMenu;
  edit->Append(ID_FIND, wxString::FromUTF8("&查找\tCtrl+F"));
  edit->Append(ID_REPLACE, wxString::FromUTF8("&替换\tCtrl+R"));
  bar->Append(edit, wxString::FromUTF8("&编辑"));
  SetMenuBar(bar);

  find_ = std::make_unique<FindController>(this, stc);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { save(); }, ID_SAVE);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { Close(true); }, ID_QUIT);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { find_->open(false); }, ID_FIND);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { find_->open(true); }, ID_REPLACE);
  CentreOnScreen();
}

void file_edit::save() {
  SetStatusText(wxString::FromUTF8("正在保存..."));
  SaveResult result;
  {
    wxBusyCursor busy;
    const std::string origin = conn ? conn->host.get() + ":" + conn->port.text() : std::string();
    result = save_remote_copy(stc->GetText().utf8_string(), origin, path,
                              [this](const std::filesystem::path& local, const std::string& remote) {
                                if (!conn) throw std::runtime_error("no session");
                                upload_replacing(conn, local, remote, stall_limit());
                              });
  }
  SetStatusText("");
  if (!result.ok) kit::mErrorDlg(wxString::FromUTF8(save_failure_message(result)));
  if (refresh_dir_) refresh_dir_();
}

}  // namespace harbix::workspace::ui
