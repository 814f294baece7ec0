#include "editor/ui/file_viewer.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/sizer.h>

#include "app/globals.h"
#include "kit/Images.h"
#include "kit/dialogs.h"
#include "kit/look.h"
#include "platform/text.h"

namespace harbix::editor::ui {
namespace {

wxString read_utf8_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + file.string());
  std::ostringstream text;
  text << in.rdbuf();
  std::string bytes = text.str();
  wxString s = wxString::FromUTF8(bytes);
  if (s.empty() && !bytes.empty()) throw std::runtime_error(file.string() + " is not UTF-8 text");
  return s;
}

}  // namespace

file_viewer::file_viewer(const wxString& title, int lex, wxSize size, bool save_other,
                         const std::filesystem::path& path)
    : local_path(path), save_other_(save_other) {
  wxString text = path.empty() ? wxString() : read_utf8_file(path);
  Create(nullptr, wxID_ANY, title, wxDefaultPosition, size);
  wxIcon icon;
  icon.CopyFromBitmap(kit::get_image("file_edit"));
  SetIcon(icon);

  stc = new kit::mSTC(this, lex);
  const wxColour bg = kit::to_colour(app::globals.ssh_b_colour);
  const wxColour fg = kit::to_colour(app::globals.ssh_f_colour);
  for (int style = 0; style <= wxSTC_STYLE_LASTPREDEFINED; ++style) stc->StyleSetBackground(style, bg);
  stc->StyleSetForeground(wxSTC_STYLE_DEFAULT, fg);
  stc->StyleSetForeground(0, fg);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(stc, 1, wxEXPAND);
  SetSizer(sizer);
  if (!path.empty()) stc->SetText(text);

  auto* bar = new wxMenuBar;
  auto* file = new wxMenu;
  file->Append(ID_SAVE, wxString::FromUTF8(save_other ? "&另存\tCtrl+S" : "&保存\tCtrl+S"));
  bar->Append(file, wxString::FromUTF8("&文件"));
  auto* edit = new wxMenu;
  edit->Append(ID_FIND, wxString::FromUTF8("&查找\tCtrl+F"));
  bar->Append(edit, wxString::FromUTF8("&编辑"));
  auto* view = new wxMenu;
  view->AppendCheckItem(ID_WRAP, wxString::FromUTF8("自动换行"));
  bar->Append(view, wxString::FromUTF8("&显示"));
  SetMenuBar(bar);

  find_ = std::make_unique<FindController>(this, stc);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { save_other_ ? save_as() : save(); }, ID_SAVE);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { find_->open(false); }, ID_FIND);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { toggle_wrap(); }, ID_WRAP);
  CentreOnScreen();
}

void file_viewer::toggle_wrap() {
  stc->SetWrapMode(stc->GetWrapMode() == wxSTC_WRAP_NONE ? wrap_mode : wxSTC_WRAP_NONE);
  GetMenuBar()->Check(ID_WRAP, stc->GetWrapMode() != wxSTC_WRAP_NONE);
}

bool file_viewer::save_to(const std::filesystem::path& file, bool native_encoding) {
  std::string text = stc->GetText().utf8_string();
  if (native_encoding) text = platform::utf8_to_native(text);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
  if (!out) {
    kit::mErrorDlg(wxString::FromUTF8(std::strerror(errno)) + ": " + wxString::FromUTF8(file.string()));
    return false;
  }
  return true;
}

void file_viewer::save() {
  if (!local_path.empty()) save_to(local_path, false);
}

void file_viewer::save_as() {
  wxFileDialog dlg(this, wxString::FromUTF8("保存文件"), "", "", "Text files (*.txt)|*.txt",
                   wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  if (dlg.ShowModal() != wxID_OK) return;
  save_to(std::filesystem::path(dlg.GetPath().utf8_string()), true);
}

}  // namespace harbix::editor::ui
