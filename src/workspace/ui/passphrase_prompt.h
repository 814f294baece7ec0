#pragma once
// The program's side of the key passphrase questions (ssh/key_auth.h): a login on a worker that
// needs a key's passphrase queues its question; it is shown here, on the GUI thread, as a
// modeless dialog, one at a time, and its answer goes back to the waiting login. ask() and
// withdraw() come from any thread and only post to the GUI thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <wx/dialog.h>
#include <wx/textctrl.h>

#include "ssh/key_auth.h"

namespace harbix::workspace::ui {

class PassphrasePrompt : public ssh::PassphraseAsker {
 public:
  void ask(std::uint64_t id, const std::string& file, std::function<void(std::optional<std::string>)> answer) override;
  void withdraw(std::uint64_t id) override;
};

// One question ("私钥密码"): the passphrase field (named "passphrase"), "确定" and "取消"; Enter
// in the field is "确定", closing the window is "取消". It answers exactly once, then goes.
class PassphraseDialog : public wxDialog {
 public:
  PassphraseDialog(wxWindow* parent, std::uint64_t id, const std::string& file,
                   std::function<void(std::optional<std::string>)> answer);
  ~PassphraseDialog() override;
  static PassphraseDialog* showing(std::uint64_t id);
  void withdraw();

  wxTextCtrl* field;

 private:
  void finish(std::optional<std::string> answer);
  std::uint64_t id_;
  std::function<void(std::optional<std::string>)> answer_;
};

// GUI thread, at start-up: every key login of the program asks through PassphrasePrompt; at
// the end, logins still waiting get no passphrase.
void install_passphrase_questions();
void stop_passphrase_questions();

}  // namespace harbix::workspace::ui
