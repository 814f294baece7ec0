#include "editor/ui/file_edit.h"

#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/utils.h>

#include "app/globals.h"
#include "app/logging.h"
#include "app/validate.h"
#include "kit/Images.h"
#include "kit/dialogs.h"
#include "ssh/ssh_client.h"
#include "workspace/remote_listing.h"
#include "workspace/remote_replace.h"
#include "workspace/remote_save.h"

namespace harbix::editor::ui {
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
  stc = new kit::mSTC(this, workspace::lexer_for_path(path));
  stc->SetMarginWidth(0, 35);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(stc, 1, wxEXPAND);
  SetSizer(sizer);
  if (!txt.empty()) stc->SetText(txt);
  stc->SetSavePoint();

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
  Bind(
      wxEVT_MENU, [this](wxCommandEvent&) { save(); }, ID_SAVE);
  Bind(
      wxEVT_MENU, [this](wxCommandEvent&) { Close(); }, ID_QUIT);
  Bind(wxEVT_CLOSE_WINDOW, &file_edit::on_close, this);
  Bind(
      wxEVT_MENU, [this](wxCommandEvent&) { find_->open(false); }, ID_FIND);
  Bind(
      wxEVT_MENU, [this](wxCommandEvent&) { find_->open(true); }, ID_REPLACE);
  CentreOnScreen();
}

void file_edit::on_close(wxCloseEvent& event) {
  if (event.CanVeto() && !read_only_ && stc->IsModified()) {
    kit::mWarnDlg ask(wxString::FromUTF8("文件已修改，关闭后修改将丢失，是否继续？"));
    if (ask.ShowModal() != wxID_OK) {
      event.Veto();
      return;
    }
  }
  event.Skip();
}

void file_edit::load(const FileText& file) {
  encoding_ = file.encoding;
  read_only_ = file.verdict != TextVerdict::editable;
  stc->SetReadOnly(false);
  // CR LF and lone CRs stay in the text as the file has them; new lines get the file's own.
  stc->SetEOLMode(file.ending == LineEnding::crlf ? wxSTC_EOL_CRLF
                  : file.ending == LineEnding::cr ? wxSTC_EOL_CR
                                                  : wxSTC_EOL_LF);
  stc->SetText(wxString::FromUTF8(file.utf8));
  // What the control holds must be what was read, or a save would write something else.
  if (!read_only_ && stc->GetText().utf8_string() != file.utf8) read_only_ = true;
  stc->EmptyUndoBuffer();
  stc->SetSavePoint();
  stc->SetReadOnly(read_only_);
  GetMenuBar()->Enable(ID_SAVE, !read_only_);
  GetMenuBar()->Enable(ID_REPLACE, !read_only_);
  SetStatusText(read_only_ ? wxString::FromUTF8("不支持的编码") : wxString());
}

file_edit* file_edit::open_remote(wxWindow* parent, const std::shared_ptr<ssh::sshClient>& conn,
                                  const std::string& path, std::function<void()> refresh_dir) {
  if (!conn) return nullptr;
  std::string kind, bytes, size;
  try {
    kind = conn->recv(workspace::file_command(path));
    if (!file_says_text(kind, path)) {
      kit::mMessageBox(wxString::FromUTF8("不支持的文件类型"));
      return nullptr;
    }
    bytes = conn->recv(workspace::cat_command(path));
    size = conn->recv("wc -c < " + app::shell_quote(path));
  } catch (const std::exception& e) {
    app::logger()->error("{}: {}: {}", conn->host.get(), path, e.what());
    kit::mErrorDlg(wxString::FromUTF8(e.what()));
    return nullptr;
  }
  // A read cut short must never reach an editor whose save would shorten the file.
  const std::size_t digits = size.find_first_of("0123456789");
  const std::string count =
      digits == std::string::npos ? "" : size.substr(digits, size.find_first_not_of("0123456789", digits) - digits);
  if (count != std::to_string(bytes.size())) {
    kit::mErrorDlg(wxString::FromUTF8("读取文件不完整：" + path));
    return nullptr;
  }
  const FileText text = decode_file_text(bytes, kind, path);
  if (text.verdict == TextVerdict::binary) {
    kit::mMessageBox(wxString::FromUTF8("不支持的文件类型"));
    return nullptr;
  }
  auto* edit = new file_edit(parent, path, conn, "", wxString::FromUTF8(path), std::move(refresh_dir));
  edit->load(text);
  if (!bytes.empty() && edit->stc->GetLength() == 0) {  // never an empty editor for a file with text
    edit->Destroy();
    kit::mMessageBox(wxString::FromUTF8("不支持的编码"));
    return nullptr;
  }
  edit->Show();
  return edit;
}

void file_edit::save() {
  if (read_only_) return;
  const std::optional<std::string> bytes = encode_file_text(stc->GetText().utf8_string(), encoding_);
  if (!bytes) {
    kit::mErrorDlg(wxString::FromUTF8("文件的编码无法表示输入的字符，未保存"));
    return;
  }
  SetStatusText(wxString::FromUTF8("正在保存..."));
  workspace::SaveResult result;
  {
    wxBusyCursor busy;
    const std::string origin = conn ? conn->host.get() + ":" + conn->port.text() : std::string();
    result =
        workspace::save_remote_copy(*bytes, origin, path, [this](const std::filesystem::path& local, const std::string& remote) {
          if (!conn) throw std::runtime_error("no session");
          workspace::upload_replacing(conn, local, remote, stall_limit());
        });
  }
  SetStatusText("");
  if (result.ok)
    stc->SetSavePoint();
  else
    kit::mErrorDlg(wxString::FromUTF8(workspace::save_failure_message(result)));
  if (refresh_dir_) refresh_dir_();
}

}  // namespace harbix::editor::ui
