#include "kit/questions.h"

#include <wx/generic/msgdlgg.h>

namespace harbix::kit {
namespace {

// GUI thread, from the queue's own posted call.
void show(const app::Question& q, const std::function<void(bool ok)>& answer) {
  const long style = q.can_cancel ? (wxOK | wxCANCEL | wxICON_WARNING) : (wxOK | wxICON_ERROR);
  auto* dialog = new wxGenericMessageDialog(nullptr, wxString::FromUTF8(q.text), wxString::FromUTF8(q.title), style);
  const bool ok = dialog->ShowModal() == wxID_OK;
  dialog->Destroy();
  answer(ok);
}

}  // namespace

app::QuestionQueue& questions() {
  // Never destroyed: workers may still raise questions while the program's statics go away
  // (the queue posts through GuiQueue, which drops everything once the application closed it).
  static auto* queue =
      new app::QuestionQueue([](std::function<void()> call) { GuiQueue::post(std::move(call)); }, show);
  return *queue;
}

namespace {

bool ask_while(const std::function<bool()>& alive, app::Question question) {
  auto wanted = std::move(question.wanted);
  question.wanted = [alive, wanted = std::move(wanted)] { return alive() && (!wanted || wanted()); };
  auto answered = std::move(question.answered);
  question.answered = [alive, answered = std::move(answered)](bool ok, app::QuestionHold hold) {
    if (alive() && answered) answered(ok, std::move(hold));
  };
  return questions().ask(std::move(question));
}

}  // namespace

bool ask(const WindowLife& life, app::Question question) { return ask_while(life.watch(), std::move(question)); }

app::Ask asker(const WindowLife& life) {
  return [alive = life.watch()](app::Question question) { ask_while(alive, std::move(question)); };
}

}  // namespace harbix::kit
