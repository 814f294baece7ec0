#include "vdi/ui/CloudPopWindow.h"

#include <wx/generic/msgdlgg.h>
#include <wx/sizer.h>

#include "app/globals.h"
#include "app/logging.h"
#include "app/utils.h"
#include "kit/Images.h"
#include "kit/dialogs.h"
#include "kit/mButton.h"
#include "kit/mInput.h"
#include "ssh/ssh_client.h"
#include "vdi/vdi_db.h"

namespace harbix::vdi::ui {

CloudPopWindow::CloudPopWindow(wxWindow* parent, std::shared_ptr<vdi_db> db, std::shared_ptr<ssh::sshClient> conn,
                               std::function<void()> connected)
    : wxDialog(parent, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxBORDER_SIMPLE | wxSTAY_ON_TOP),
      db_(std::move(db)),
      conn_(std::move(conn)),
      connected_(std::move(connected)) {
  SetBackgroundColour(*wxWHITE);
  wxIcon icon;
  icon.CopyFromBitmap(kit::get_image("logo"));
  SetIcon(icon);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  tc_server = new kit::mInput(this, wxID_ANY, wxString::FromUTF8("主控IP"), "172.31.13.200", wxSize(80, 25),
                              wxSize(120, 25), 12, "#95a5a6", false, wxBORDER_DEFAULT);
  row->Add(tc_server, 0, wxLEFT | wxTOP | wxBOTTOM, 10);
  ch_hostType = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                             wxArrayString(2, std::array{wxString::FromUTF8("docker底层"),
                                                         wxString::FromUTF8("传统底层")}.data()),
                             wxBORDER_SIMPLE);
  ch_hostType->SetSelection(0);
  row->Add(ch_hostType, 0, wxTOP | wxBOTTOM, 10);
  bt_connect = new kit::mButton(this, wxString::FromUTF8("连接"), "blue", wxSize(45, 25), wxID_ANY, 10);
  row->Add(bt_connect, 0, wxTOP | wxBOTTOM, 10);
  row->AddSpacer(3);
  ai = new wxActivityIndicator(this);
  ai->Hide();
  row->Add(ai, 0, wxTOP | wxBOTTOM | wxRIGHT, 15);
  SetSizerAndFit(row);

  ch_hostType->Bind(wxEVT_CHOICE,
                    [this](wxCommandEvent&) { app::globals.is_docker = ch_hostType->GetSelection() == 0; });
  bt_connect->Bind(wxEVT_BUTTON, &CloudPopWindow::on_connect, this);
  tc_server->tc->Bind(wxEVT_KILL_FOCUS, &CloudPopWindow::on_kill_focus, this);
  ch_hostType->Bind(wxEVT_KILL_FOCUS, &CloudPopWindow::on_kill_focus, this);
  // GTK does not always tell a control that it lost the focus when another top-level window
  // takes it (the drop-down never hears of it): the popup's own deactivation counts as well.
  Bind(wxEVT_ACTIVATE, [this](wxActivateEvent& e) {
    e.Skip();
    if (!e.GetActive()) CallAfter([this] { check_focus(); });
  });
}

void CloudPopWindow::Popup() {
  Show();
  Raise();
  tc_server->tc->SetFocus();
}

void CloudPopWindow::on_kill_focus(wxFocusEvent& event) {
  event.Skip();
  // The window that takes the focus is known only once the change is complete.
  CallAfter([this] { check_focus(); });
}

void CloudPopWindow::check_focus() {
  for (wxWindow* w = wxWindow::FindFocus(); w; w = w->GetParent())
    if (w == this) return;
  Hide();
}

void CloudPopWindow::on_connect(wxCommandEvent&) {
  if (busy_) return;
  if (conn_->is_connected()) {
    Hide();
    wxGenericMessageDialog(nullptr, wxString::FromUTF8("已经连接到服务器，请先关闭当前连接"),
                           wxString::FromUTF8("提示"), wxOK | wxICON_INFORMATION)
        .ShowModal();
    return;
  }
  busy_ = true;
  ai->Move(bt_connect->GetPosition() + wxPoint(60, 0));
  ai->Show();
  ai->Start();
  bt_connect->Disable();
  const std::string host(tc_server->GetValue().Trim().Trim(false).utf8_str());
  // The shared flag is written here, on the GUI thread, before the login reads it.
  app::globals.is_docker = ch_hostType->GetSelection() == 0;
  app::new_thread([self = this, db = db_, conn = conn_, host, post = life_.poster()] {
    std::string error;
    try {
      conn->host = host;
      db->set_host(host);
      db->connect();  // first: an unreachable database never reaches the SSH login
      conn->server_connect();
    } catch (const std::exception& e) {
      error = e.what();
      if (error.empty()) error = "connect failed";
      app::logger()->error("VDI connect to {} failed: {}", host, error);
    }
    // From the connect worker to the GUI thread; dropped once the popup is gone.
    post([self, error] { self->finish(error); });
  });
}

void CloudPopWindow::finish(const std::string& error) {
  busy_ = false;
  if (error.empty()) {
    if (connected_) connected_();
    Hide();
  } else {
    bt_connect->Enable();
    ai->Stop();
    ai->Hide();
    kit::mErrorDlg(wxString::FromUTF8(error));
  }
  check_focus();
  bt_connect->Enable();
  ai->Stop();
  ai->Hide();
}

}  // namespace harbix::vdi::ui
