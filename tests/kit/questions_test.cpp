// The program's questions under a real window: transfer rows are updated through a Batcher as
// a transfer window's are, workers report lost sessions, and the engineer answers each dialog
// with a real click on its OK button. One question is open at a time, two losses of one
// session give one question and one reconnect, and a row that finished while a question was
// open stays finished.
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/generic/msgdlgg.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "app/delivery.h"
#include "gui/harness.h"
#include "kit/gui_post.h"
#include "kit/questions.h"

namespace harbix::kit {
namespace {

// What a transfer thread reports: a row's new text, or that its session was lost.
struct Report {
  std::string row;
  std::string text;
  std::string lost_session;  // set for a loss
};

// Clicks OK on every question dialog as it comes up, after `before_answer` ran once for it;
// counts how many were open at once.
class Answerer : public wxTimer {
 public:
  Answerer() { Start(20); }
  void Notify() override {
    std::vector<wxGenericMessageDialog*> open;
    for (wxWindow* w : wxTopLevelWindows)
      if (auto* d = dynamic_cast<wxGenericMessageDialog*>(w); d && d->IsShown() && !d->IsBeingDeleted())
        open.push_back(d);
    most_open = std::max(most_open, open.size());
    if (open.empty()) {
      ticks_seen = 0;
      return;
    }
    wxGenericMessageDialog* d = open.front();
    if (ticks_seen++ == 0) {
      texts.push_back(std::string(d->GetMessage().utf8_str()));
      if (before_answer) before_answer();
      return;
    }
    if (ticks_seen < 5) return;  // what `before_answer` set off is delivered under the dialog
    if (ticks_seen == 5 && while_open) while_open();
    for (wxWindow* child : d->GetChildren())
      if (auto* ok = dynamic_cast<wxButton*>(child); ok && ok->GetId() == wxID_OK) {
        wxUIActionSimulator sim;
        sim.MouseMove(ok->GetScreenRect().GetPosition() + wxPoint(ok->GetSize().x / 2, ok->GetSize().y / 2));
        sim.MouseClick();
        ticks_seen = -100;  // wait for it to go
        return;
      }
  }
  std::size_t most_open = 0;
  int ticks_seen = 0;
  std::vector<std::string> texts;
  std::function<void()> before_answer, while_open;
};

class QuestionsTest : public gui::GuiTest {};

TEST_F(QuestionsTest, OneQuestionAtATimeOneReconnectPerAnswerAndAFinishedRowStaysFinished) {
  std::map<std::string, wxStaticText*> rows;
  for (const char* name : {"a", "b", "c"}) {
    rows[name] = new wxStaticText(panel, wxID_ANY, "等待");
    sizer->Add(rows[name]);
  }
  show();
  WindowLife life;
  std::map<std::string, int> reconnects;  // GUI thread
  std::vector<std::thread> reconnecting;  // GUI thread
  app::Batcher<Report> reports(life.poster(), [&](std::vector<Report>&& items, std::size_t) {
    for (const Report& r : items) {
      if (r.lost_session.empty()) {
        rows[r.row]->SetLabel(wxString::FromUTF8(r.text));
        continue;
      }
      app::Question q;
      q.key = "reconnect " + r.lost_session;
      q.title = "连接异常";
      q.text = r.lost_session + " 连接已断开，是否重新连接？";
      q.answered = [&reconnects, &reconnecting, session = r.lost_session](bool ok, app::QuestionHold hold) {
        if (!ok) return;
        ++reconnects[session];
        reconnecting.emplace_back([hold] {});  // the reconnect, off the GUI thread, holding the question's key
      };
      ask(life, std::move(q));
    }
  });
  auto from_worker = [&](std::vector<Report> batch) {
    std::thread([&reports, batch] {
      for (const Report& r : batch) reports.push(r);
    }).join();
  };

  Answerer answerer;
  answerer.before_answer = [&] {
    // While the first question is open: the row goes on and finishes, and the other transfer
    // of the same session reports the same loss.
    if (answerer.texts.size() == 1)
      from_worker({{"b", "60%", ""}, {"b", "完成 100%", ""}, {"c", "", "127.0.0.10"}, {"c", "", "127.0.0.11"}});
  };
  answerer.while_open = [&] {
    EXPECT_EQ(rows["b"]->GetLabel().utf8_string(), "完成 100%")
        << "the window goes on showing progress under a question";
  };
  from_worker({{"b", "50%", ""}, {"a", "", "127.0.0.10"}});

  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end && (reconnects.size() < 2 || questions().open())) {
    gui::settle(frame);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (int i = 0; i < 10; ++i) {  // a third question, wrongly asked, would come up now
    gui::settle(frame);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (auto& t : reconnecting) t.join();

  EXPECT_EQ(answerer.most_open, 1u);
  EXPECT_EQ(answerer.texts.size(), 2u) << "one question per lost session";
  EXPECT_EQ(reconnects["127.0.0.10"], 1);
  EXPECT_EQ(reconnects["127.0.0.11"], 1);
  EXPECT_EQ(rows["b"]->GetLabel().utf8_string(), "完成 100%");
  EXPECT_EQ(rows["a"]->GetLabel().utf8_string(), "等待");
  EXPECT_FALSE(questions().open());
}

}  // namespace
}  // namespace harbix::kit
