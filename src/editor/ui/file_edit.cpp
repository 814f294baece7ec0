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
#include "kit/questions.h"
#include "remote/file_ops.h"
#include "remote/save.h"

namespace harbix::editor::ui {
namespace {

// Messages of a read or a save that answered: asked one at a time by the program's queue, never
// from inside the answer's own call.
void tell(const char* title, const std::string& text) {
  app::Question q;
  q.title = title;
  q.text = text;
  q.can_cancel = false;
  kit::questions().ask(std::move(q));
}

}  // namespace

file_edit::file_edit(wxWindow* parent, const std::string& remote_path, std::shared_ptr<ssh::sshClient> session,
                     const wxString& txt, const wxString& /*title*/, std::function<void()> refresh_dir)
    : wxFrame(parent, wxID_ANY, wxString::FromUTF8(remote_path), wxDefaultPosition, wxSize(800, 600)),
      path(remote_path),
      conn(std::move(session)),
      refresh_dir_(std::move(refresh_dir)),
      requests_(life_.poster(), [this](bool busy) {
        // A save at a time: the next one would race the first one's rename.
        GetMenuBar()->Enable(ID_SAVE, !busy && !read_only_);
        SetStatusText(busy ? wxString::FromUTF8("正在保存...") : wxString());
      }) {
  wxIcon icon;
  icon.CopyFromBitmap(kit::get_image("file_edit"));
  SetIcon(icon);
  CreateStatusBar();
  stc = new kit::mSTC(this, remote::lexer_for_path(path));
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

void file_edit::open_remote(wxWindow* parent, const Session& conn, const std::string& path,
                            remote::PaneRequests& requests, std::function<void()> refresh_dir,
                            std::function<void(file_edit*)> opened) {
  if (!conn) return;
  requests.run<remote::EditorFile>(
      [conn, path](const remote::Context& c) { return remote::read_for_editor(conn, path, c); },
      // Runs only while the opening pane lives, and so its window, the editor's parent.
      [parent, conn, path, refresh_dir = std::move(refresh_dir),
       opened = std::move(opened)](remote::Result<remote::EditorFile> read) {
        if (!read) {
          app::logger()->error("{}: {}: {}", conn->host.get(), path, read.error());
          return tell("错误", read.error());
        }
        if (file_edit* edit = open_read(parent, conn, path, read.value(), refresh_dir); edit && opened) opened(edit);
      },
      {"cat " + path, remote::Span::long_});
}

file_edit* file_edit::open_read(wxWindow* parent, const Session& conn, const std::string& path,
                                const remote::EditorFile& file, std::function<void()> refresh_dir) {
  const FileText text = decode_file_text(file.bytes, file.file_output, path);
  if (!file.text || text.verdict == TextVerdict::binary) {
    tell("信息", "不支持的文件类型");
    return nullptr;
  }
  auto* edit = new file_edit(parent, path, conn, "", wxString::FromUTF8(path), std::move(refresh_dir));
  edit->load(text);
  if (!file.bytes.empty() && edit->stc->GetLength() == 0) {  // never an empty editor for a file with text
    edit->Destroy();
    tell("信息", "不支持的编码");
    return nullptr;
  }
  edit->Show();
  return edit;
}

void file_edit::save() {
  if (read_only_ || requests_.busy()) return;
  const std::optional<std::string> bytes = encode_file_text(stc->GetText().utf8_string(), encoding_);
  if (!bytes) {
    kit::mErrorDlg(wxString::FromUTF8("文件的编码无法表示输入的字符，未保存"));
    return;
  }
  requests_.run<remote::SaveResult>(
      [session = conn, data = *bytes, remote_path = path](const remote::Context& c) {
        if (!session) throw std::runtime_error("no session");
        return remote::write_back(session, data, remote_path, c);
      },
      [this, text = stc->GetText()](remote::Result<remote::SaveResult> result) {
        if (result && result->ok) {
          // A change typed while the text uploaded is not saved yet.
          if (stc->GetText() == text) stc->SetSavePoint();
        } else {
          tell("错误", result ? remote::save_failure_message(result.value()) : "upload faild: " + result.error());
        }
        if (refresh_dir_) refresh_dir_();
      },
      {"upload " + path, remote::Span::long_});
}

}  // namespace harbix::editor::ui
