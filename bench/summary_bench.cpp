// "执行并汇总" on the lab's fleet, for bench/summary.sh. DISPLAY must name an X server; the
// password comes from HARBIX_BENCH_PASSWORD.
//   summary_bench COUNT START PORT USER MAX_THREAD COMMAND
// A frame holding the workspace (ssh_panel) connects COUNT hosts as a batch ("连接" pressed with
// the pointer) and prints "ready <ms> <online>" once every row is final. Then per line read on
// standard input:
//   window  the command panel's editor holds COMMAND, "执行并汇总" is pressed with the pointer and
//           the result window is watched until its last host's row is drawn; prints
//           "window <ms> <ok> <groups>", from the press reaching the button to that point (the
//           result window is closed afterwards);
//   engine  the same sessions through workspace::CollectRun alone, results delivered to the GUI
//           thread: "engine <ms> <ok> <groups>".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/timer.h>
#include <wx/webview.h>

#include "app/globals.h"
#include "app/ui/web_backend.h"
#include "gui/harness.h"
#include "kit/gui_post.h"
#include "kit/mButton.h"
#include "kit/mGauge.h"
#include "kit/mHyperTreeList.h"
#include "kit/mInput.h"
#include "kit/mSTC.h"
#include "workspace/collect.h"
#include "workspace/collect_summary.h"
#include "workspace/ui/collect_frame.h"
#include "workspace/ui/command_panel.h"
#include "workspace/ui/ssh_panel.h"

using namespace harbix;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// The GUI thread's loop until `done` or `limit`; a short timer keeps it from sleeping long.
bool pump_until(wxWindow* owner, const std::function<bool()>& done, std::chrono::milliseconds limit) {
  wxTimer tick(owner);
  tick.Start(2);
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    wxTheApp->ProcessPendingEvents();
    if (done()) return true;
    wxTheApp->Dispatch();
  }
  wxTheApp->ProcessPendingEvents();
  return done();
}

std::size_t drawn_rows(const workspace::ui::collect_frame* f) {
  std::size_t rows = 0;
  for (const auto& row : f->tree->root->children) rows += row->children.empty() ? 1 : row->children.size();
  return rows;
}

void engine_run(wxWindow* owner, workspace::ui::ssh_panel* panel, const std::string& command, int max_thread) {
  std::vector<workspace::CollectTarget> targets;
  for (const auto& row : panel->connections->sessions()) targets.emplace_back(row.host, row.session);
  kit::WindowLife life;
  std::vector<workspace::HostRun> runs;
  bool done = false;
  workspace::CollectRun::Events events;
  events.results = [&](std::vector<workspace::HostRun>&& got) {
    for (auto& r : got) runs.push_back(std::move(r));
  };
  events.done = [&] { done = true; };
  workspace::CollectOptions options;
  options.threads = static_cast<std::size_t>(max_thread);
  const auto t0 = Clock::now();
  {
    workspace::CollectRun collect(life.poster(), events, targets, command, options);
    pump_until(
        owner, [&] { return done; }, 600s);
  }
  const double ms = ms_since(t0);
  std::size_t ok = 0;
  for (const auto& r : runs) ok += r.state == workspace::RunState::ok ? 1 : 0;
  std::printf("engine %.0f %zu %zu\n", ms, ok, workspace::group_runs(runs).size());
  std::fflush(stdout);
}

int run(int count, const std::string& start, const std::string& port, const std::string& user, int max_thread,
        const std::string& command) {
  app::globals.max_thread = max_thread;
  app::globals.timeout = 30;
  app::globals.wssh_port = "1";  // the tab the batch opens stays blank: not part of the figure
  auto* frame = new wxFrame(nullptr, wxID_ANY, "summary_bench", wxPoint(0, 0), wxSize(1280, 900));
  workspace::ui::ssh_panel::Options options;
  options.web_backend = wxWebViewBackendDefault;
  auto* panel = new workspace::ui::ssh_panel(frame, options);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(panel, 1, wxEXPAND);
  frame->SetSizer(sizer);
  frame->Show();
  frame->Layout();
  gui::settle(frame);

  panel->in_count->SetValue(std::to_string(count));
  panel->in_host->SetValue(start);
  panel->in_port->SetValue(port);
  panel->in_user->SetValue(user);
  panel->in_password->SetValue(wxString::FromUTF8(std::getenv("HARBIX_BENCH_PASSWORD")));
  const auto t0 = Clock::now();
  gui::click(panel->bt_connect, wxPoint(10, 10));
  const wxString connecting = wxString::FromUTF8("连接中");
  pump_until(
      frame,
      [&] {
        if (static_cast<int>(panel->gauges.size()) < count) return false;
        for (const auto& [host, gauge] : panel->gauges)
          if (gauge->left_txt.empty() || gauge->left_txt == connecting) return false;
        return true;
      },
      600s);
  std::printf("ready %.0f %d\n", ms_since(t0), panel->connections->online());
  std::fflush(stdout);

  auto* commands = dynamic_cast<workspace::ui::command_panel*>(panel->command_panel);
  commands->editor->SetText(wxString::FromUTF8(command));
  // Timed from the press reaching the button (bound before the panel's own handler runs), not
  // from the simulated pointer's travel.
  Clock::time_point pressed{};
  commands->bt_collect->Bind(wxEVT_BUTTON, [&pressed](wxCommandEvent& event) {
    pressed = Clock::now();
    event.Skip();
  });
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "engine") {
      engine_run(frame, panel, command, max_thread);
      continue;
    }
    std::set<wxWindow*> before(wxTopLevelWindows.begin(), wxTopLevelWindows.end());
    frame->Raise();
    gui::settle(frame);
    pressed = Clock::now();
    gui::click(commands->bt_collect, wxPoint(10, 8));
    workspace::ui::collect_frame* result = nullptr;
    pump_until(
        frame,
        [&] {
          if (!result)
            for (wxWindow* w : wxTopLevelWindows)
              if (auto* f = dynamic_cast<workspace::ui::collect_frame*>(w); f && !before.contains(w)) result = f;
          return result && result->finished() && drawn_rows(result) == result->total();
        },
        600s);
    const double ms = ms_since(pressed);
    std::size_t ok = 0, groups = 0;
    if (result) {
      for (const auto& r : result->runs()) ok += r.state == workspace::RunState::ok ? 1 : 0;
      groups = result->groups().size();
      result->Destroy();
      gui::settle();
    }
    std::printf("window %.0f %zu %zu\n", ms, ok, groups);
    std::fflush(stdout);
  }
  panel->close_all_ssh();
  panel->connections->wait_background();
  frame->Destroy();
  gui::settle();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7 || !std::getenv("HARBIX_BENCH_PASSWORD")) {
    std::fprintf(stderr, "usage: HARBIX_BENCH_PASSWORD=... summary_bench COUNT START PORT USER MAX_THREAD COMMAND\n");
    return 2;
  }
  app::ui::prepare_web_engine();  // as the program does
  int wx_argc = 1;
  char* wx_argv[] = {argv[0], nullptr};
  gui::wx_start(wx_argc, wx_argv);
  const int rc = run(std::atoi(argv[1]), argv[2], argv[3], argv[4], std::atoi(argv[5]), argv[6]);
  gui::wx_stop();
  return rc;
}
