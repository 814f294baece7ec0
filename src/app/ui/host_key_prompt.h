#pragma once
// The program's side of the host-key questions (ssh/host_key_questions.h): a question that a
// login on a worker raises is shown on the GUI thread as a modeless dialog, one at a time
// (the queue sees to that), and the engineer's button is the answer. ask() and withdraw()
// come from any thread and only post to the GUI thread; the dialogs live there.

#include <cstdint>
#include <functional>

#include <wx/dialog.h>

#include "ssh/host_key_questions.h"

namespace harbix::app::ui {

class HostKeyPrompt : public ssh::HostKeyAsker {
 public:
  void ask(std::uint64_t id, const ssh::HostKeyQuestion& question,
           std::function<void(ssh::HostKeyAnswer)> answer) override;
  void withdraw(std::uint64_t id) override;
};

// One question. Its buttons are named after their answers ("trust", "once", "replace",
// "cancel"); closing the window answers cancel. It answers exactly once, then goes.
class HostKeyDialog : public wxDialog {
 public:
  HostKeyDialog(wxWindow* parent, std::uint64_t id, const ssh::HostKeyQuestion& question,
                std::function<void(ssh::HostKeyAnswer)> answer);
  ~HostKeyDialog() override;
  std::uint64_t question_id() const { return id_; }
  // The dialog of a question still shown, or null.
  static HostKeyDialog* showing(std::uint64_t id);
  // Goes without answering (the asking login gave up).
  void withdraw();

 private:
  void add_button(wxSizer* row, const char* label, const char* colour, const char* name, ssh::HostKeyAnswer answer);
  void finish(ssh::HostKeyAnswer answer);

  std::uint64_t id_;
  std::function<void(ssh::HostKeyAnswer)> answer_;
};

// Installs the program's known_hosts check for every login: the file `known_hosts` in the
// data folder, the mode of the setting `host_key_checking`, questions through HostKeyPrompt.
// GUI thread, once at start-up.
void install_host_key_checking();
// At the end of the program: logins still waiting for an answer are refused.
void stop_host_key_questions();

}  // namespace harbix::app::ui
