// The tab menu's "重命名" and "记录日志", and the session logs' mark on the tabs.
#include <wx/textdlg.h>
#include <wx/webview.h>

#include "app/globals.h"
#include "app/logging.h"
#include "kit/Images.h"
#include "kit/dialogs.h"
#include "ssh/ssh_client.h"
#include "workspace/session_log.h"
#include "workspace/terminal_look.h"
#include "workspace/ui/auiNotebook.h"
#include "workspace/ui/ssh_panel.h"

namespace harbix::workspace::ui {

namespace {

// A shell page shows the session's own shell, the one its log records; a copy logs in anew.
bool shows_session_shell(const TerminalPage* page) {
  return page && page->conn && !dynamic_cast<const CopyPage*>(page) && !dynamic_cast<const DeafaultPage*>(page);
}

}  // namespace

void install_session_logs() {
  // On the thread that opens the shell (a login's worker): the file is made there.
  ssh::set_new_shell_tap([](const ssh::sshClient& session) -> std::shared_ptr<ssh::ChannelTap> {
    if (!app::globals.session_log.load()) return nullptr;
    // The workspace's sessions only, not the VDI view's or the monitors' logins.
    if (app::globals.multi_ssh_conn.find(session.host.get()).get() != &session) return nullptr;
    try {
      return start_session_log(session);
    } catch (const std::exception& e) {
      app::logger()->error("会话日志无法创建: {}", e.what());
      return nullptr;
    }
  });
}

wxString ssh_panel::page_label(size_t index) const {
  if (index >= notebook->GetPageCount()) return {};
  if (auto* page = dynamic_cast<TerminalPage*>(notebook->GetPage(index)); page && !page->label.empty())
    return page->label;
  return notebook->GetPageText(index);
}

void ssh_panel::rename_page(size_t index) {
  if (index >= notebook->GetPageCount()) return;
  wxTextEntryDialog dialog(this, wxString::FromUTF8("标签名称:"), wxString::FromUTF8("重命名"),
                           notebook->GetPageText(index));
  if (dialog.ShowModal() != wxID_OK) return;
  const wxString text = dialog.GetValue().Strip(wxString::both);
  // The dialog was modal: the tab may have gone meanwhile.
  if (text.empty() || index >= notebook->GetPageCount()) return;
  notebook->SetPageText(index, text);
}

bool ssh_panel::logging(const TerminalPage* page) const {
  return shows_session_shell(page) && std::dynamic_pointer_cast<SessionLog>(page->conn->shell_tap()) != nullptr;
}

void ssh_panel::toggle_log(TerminalPage* page) {
  if (!page || !page->conn) return;
  if (!shows_session_shell(page)) {
    kit::mMessageBox(wxString::FromUTF8("复制的标签页不记录日志，请在会话的主标签页中记录"));
    return;
  }
  if (logging(page)) {
    page->conn->set_shell_tap(nullptr);  // the log writes what it holds and closes with its last owner
  } else {
    try {
      page->conn->set_shell_tap(start_session_log(*page->conn, kSessionLogFolder, encoding_of(page->conn->host.get())));
    } catch (const std::exception& e) {
      kit::mErrorDlg(wxString::FromUTF8("无法记录日志: ") + wxString::FromUTF8(e.what()));
      return;
    }
  }
  show_recording(page);
}

std::string ssh_panel::encoding_of(const std::string& host) const {
  const auto chosen = encodings.find(host);
  return chosen != encodings.end() ? chosen->second : tab_encoding(app::globals.term_encoding.get());
}

void ssh_panel::toggle_gbk(TerminalPage* page) {
  if (!page || !page->conn) return;
  const std::string host = page->conn->host.get();
  const std::string next = encoding_of(host) == "gbk" ? "utf-8" : "gbk";
  encodings[host] = next;
  const wxString script = wxString::Format("window.velnorSetEncoding && window.velnorSetEncoding('%s')", next);
  for (size_t i = 0; i < notebook->GetPageCount(); ++i)
    if (auto* web = dynamic_cast<shell_panel*>(notebook->GetPage(i));
        web && web->conn && web->web && web->conn->host.get() == host)
      web->web->RunScriptAsync(script);
  if (auto log = std::dynamic_pointer_cast<SessionLog>(page->conn->shell_tap())) log->set_encoding(next);
}

void ssh_panel::show_recording(TerminalPage* page) {
  const int index = notebook->GetPageIndex(page);
  if (index == wxNOT_FOUND) return;
  // A quick connect registers its session only after the login: its log starts with the tab.
  if (app::globals.session_log.load() && shows_session_shell(page) && !page->conn->shell_tap() &&
      !page->conn->shell_tap_chosen()) {
    try {
      page->conn->set_shell_tap(start_session_log(*page->conn, kSessionLogFolder, encoding_of(page->conn->host.get())));
    } catch (const std::exception& e) {
      app::logger()->error("会话日志无法创建: {}", e.what());
    }
  }
  const bool on = logging(page);
  notebook->SetPageBitmap(static_cast<size_t>(index),
                          on ? wxBitmapBundle(kit::get_image("redball")) : wxBitmapBundle());
  notebook->SetPageToolTip(static_cast<size_t>(index), on ? wxString::FromUTF8("正在记录日志") : wxString());
}

}  // namespace harbix::workspace::ui
