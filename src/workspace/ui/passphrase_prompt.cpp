#include "workspace/ui/passphrase_prompt.h"

#include <map>
#include <thread>

#include <wx/app.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/weakref.h>

#include "kit/gui_post.h"
#include "kit/mButton.h"

namespace harbix::workspace::ui {
namespace {

// GUI thread only.
std::map<std::uint64_t, wxWeakRef<PassphraseDialog>>& shown() {
  static std::map<std::uint64_t, wxWeakRef<PassphraseDialog>> dialogs;
  return dialogs;
}

}  // namespace

void PassphrasePrompt::ask(std::uint64_t id, const std::string& file,
                           std::function<void(std::optional<std::string>)> answer) {
  // From the asking login's worker thread: the dialog is made on the GUI thread.
  const bool posted = kit::GuiQueue::post([id, file, answer] {
    auto* top = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
    auto* dlg = new PassphraseDialog(top, id, file, answer);
    dlg->Show();
    dlg->Raise();
    dlg->field->SetFocus();
  });
  if (!posted) answer(std::nullopt);  // the program is ending
}

void PassphrasePrompt::withdraw(std::uint64_t id) {
  // From the worker that gave up waiting.
  kit::GuiQueue::post([id] {
    if (PassphraseDialog* dlg = PassphraseDialog::showing(id)) dlg->withdraw();
  });
}

PassphraseDialog::PassphraseDialog(wxWindow* parent, std::uint64_t id, const std::string& file,
                                   std::function<void(std::optional<std::string>)> answer)
    : wxDialog(parent, wxID_ANY, "私钥密码", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE),
      id_(id),
      answer_(std::move(answer)) {
  SetBackgroundColour(*wxWHITE);
  auto* text = new wxStaticText(this, wxID_ANY, "请输入私钥的密码：\n" + wxString::FromUTF8(file.data(), file.size()));
  field = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxSize(320, -1), wxTE_PASSWORD | wxTE_PROCESS_ENTER);
  field->SetName("passphrase");
  auto* ok = new kit::mButton(this, "确定", "deepgreen", wxSize(80, 28));
  auto* cancel = new kit::mButton(this, "取消", "red", wxSize(80, 28));
  ok->SetName("ok");
  cancel->SetName("cancel");
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(ok, 0, wxRIGHT, 10);
  buttons->Add(cancel);
  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(text, 0, wxALL, 10);
  column->Add(field, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
  column->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 10);
  SetSizerAndFit(column);
  CentreOnScreen();
  shown()[id_] = this;
  auto accept = [this] { finish(field->GetValue().utf8_string()); };
  ok->Bind(wxEVT_BUTTON, [accept](wxCommandEvent&) { accept(); });
  field->Bind(wxEVT_TEXT_ENTER, [accept](wxCommandEvent&) { accept(); });
  cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { finish(std::nullopt); });
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { finish(std::nullopt); });
}

PassphraseDialog::~PassphraseDialog() { shown().erase(id_); }

PassphraseDialog* PassphraseDialog::showing(std::uint64_t id) {
  auto it = shown().find(id);
  return it == shown().end() ? nullptr : it->second.get();
}

void PassphraseDialog::finish(std::optional<std::string> answer) {
  if (!answer_) return;
  auto reply = std::exchange(answer_, nullptr);
  reply(std::move(answer));
  Destroy();
}

void PassphraseDialog::withdraw() {
  answer_ = nullptr;
  Destroy();
}

void install_passphrase_questions() {
  ssh::program_passphrases().set_asker(std::make_shared<PassphrasePrompt>(), std::this_thread::get_id());
}

void stop_passphrase_questions() { ssh::program_passphrases().set_asker(nullptr); }

}  // namespace harbix::workspace::ui
