// How long the program's GUI thread stops answering during a scripted session, for
// bench/gui_stall.sh. DISPLAY must name an X server; the lab's values come from the environment
// (LAB_CONTROLLER, LAB_COMPUTE1..3, LAB_USER, LAB_USER_PWD).
//
//   gui_stall_bench WORK_DIR SECONDS_FROZEN
//     The program's main window in WORK_DIR (its config.ini there). Each of the four lab hosts is
//     reached through a fault relay of its own on 127.0.3.10..13 (one port for all, as a batch
//     connect wants). The script: connect the four hosts with "连接"; open the controller's
//     terminal tab; browse /etc and /usr/share in the file browser; open the transfer window and
//     drop a folder of 1,000 small files onto its remote pane, until the tasks are done; open
//     the system monitor and the VDI view's log page; then freeze the controller's relay and keep
//     using every window for SECONDS_FROZEN seconds (the browser changes folder, the transfer
//     window's remote pane is listed again, the log page fetches, the monitor samples).
//     A 10 ms timer of the GUI thread measures the gaps between its ticks all along. Prints one
//     line per phase, then on the last line "longest gap <ms> ms, gaps over 100 ms: <n>".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <wx/uiaction.h>
#include <wx/frame.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include "app/ui/MyMainPnl.h"
#include "app/ui/Myframe.h"
#include "app/ui/web_backend.h"
#include "gui/harness.h"
#include "gui/input.h"
#include "kit/mButton.h"
#include "kit/mInput.h"
#include "kit/mLabelBook.h"
#include "workspace/ui/pages.h"
#include "support/fault_relay.h"
#include "transfer/task.h"
#include "transfer/ui/SFTPFrame.h"
#include "vdi/ui/vdi_log_panel.h"
#include "vdi/ui/vdi_panel.h"
#include "workspace/ui/scp_panel.h"
#include "workspace/ui/ssh_panel.h"
#include "workspace/ui/system_moniter.h"

namespace fs = std::filesystem;
using namespace harbix;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) throw std::runtime_error(std::string("gui_stall_bench: ") + name + " is not set");
  return v;
}

// Ticks every 10 ms on the GUI thread; keeps the longest gap and counts those over 100 ms.
class Ticker : public wxTimer {
 public:
  Ticker() { Start(10); }
  void Notify() override {
    const auto now = Clock::now();
    if (last_ != Clock::time_point{}) {
      const double gap = std::chrono::duration<double, std::milli>(now - last_).count();
      longest_ = std::max(longest_, gap);
      phase_longest_ = std::max(phase_longest_, gap);
      if (gap > 100) ++over_, ++phase_over_;
    }
    last_ = now;
  }
  // What the phase that just ended gave, and a new phase begins.
  void phase(const std::string& name) {
    const double took = std::chrono::duration<double>(Clock::now() - phase_start_).count();
    std::printf("%-40s %6.1f s   longest gap %7.1f ms, over 100 ms: %d\n", name.c_str(), took, phase_longest_,
                phase_over_);
    std::fflush(stdout);
    phase_longest_ = 0;
    phase_over_ = 0;
    phase_start_ = Clock::now();
  }
  double longest() const { return longest_; }
  int over() const { return over_; }
  // The simulated keyboard types with the thread to itself (it waits for the X server after
  // each key), so the time it takes is the script's, not the window's: the gap across it is
  // not counted.
  void skip() { last_ = Clock::now(); }

 private:
  Clock::time_point last_{};
  Clock::time_point phase_start_ = Clock::now();
  double longest_ = 0, phase_longest_ = 0;
  int over_ = 0, phase_over_ = 0;
};

// The event loop runs (settling, and sleeping a little) until `done` or the limit.
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    gui::settle();
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}
void run_for(std::chrono::milliseconds span) {
  run_until([] { return false; }, span);
}

template <class W>
W* top_level() {
  for (wxWindow* w : wxTopLevelWindows)
    if (auto* found = dynamic_cast<W*>(w); found && !found->IsBeingDeleted()) return found;
  return nullptr;
}

Ticker* the_ticker = nullptr;

// Types the folder into the path box as a person does (a click, Ctrl+A, the text, Enter). The
// simulated input waits for the X server with the thread to itself; that is the script's own
// time (see Ticker::skip), and what the window does with each input is measured.
void go_to(wxTextCtrl* path_box, const std::string& folder) {
  auto input = [](const std::function<void()>& send) {
    send();
    if (the_ticker) the_ticker->skip();
    gui::settle();
  };
  const wxSize size = path_box->GetClientSize();
  input([&] { wxUIActionSimulator().MouseMove(path_box->ClientToScreen(wxPoint(size.x / 3, size.y / 2))); });
  input([] { wxUIActionSimulator().MouseClick(); });
  input([] { wxUIActionSimulator().Char('A', wxMOD_CONTROL); });
  input([&] { wxUIActionSimulator().Text(folder.c_str()); });
  input([] { wxUIActionSimulator().Char(WXK_RETURN); });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: gui_stall_bench WORK_DIR SECONDS_FROZEN\n");
    return 2;
  }
  const fs::path work = argv[1];
  const int frozen_seconds = std::max(1, std::atoi(argv[2]));
  const std::vector<std::string> hosts = {env("LAB_CONTROLLER"), env("LAB_COMPUTE1"), env("LAB_COMPUTE2"),
                                          env("LAB_COMPUTE3")};
  const std::string user = env("LAB_USER"), password = env("LAB_USER_PWD");

  // One relay per host, on consecutive addresses and one port.
  std::vector<std::unique_ptr<test::FaultRelay>> relays;
  relays.push_back(std::make_unique<test::FaultRelay>(hosts[0], 22, "127.0.3.10"));
  const int port = relays[0]->port();
  for (int i = 1; i < 4; ++i)
    relays.push_back(std::make_unique<test::FaultRelay>(hosts[std::size_t(i)], 22, "127.0.3." + std::to_string(10 + i), port));

  // 1,000 small files to drop.
  const fs::path drop = work / ("hx-gui-stall-" + std::to_string(::getpid()));
  fs::create_directories(drop);
  for (int i = 0; i < 1000; ++i) std::ofstream(drop / ("f" + std::to_string(i))) << std::string(4096, char('a' + i % 26));

  fs::current_path(work);
  app::ui::prepare_web_engine();
  int wx_argc = 1;
  char* wx_argv[] = {argv[0], nullptr};
  gui::wx_start(wx_argc, wx_argv);
  int rc = 0;
  {
    gui::DialogWatch dialogs;  // whatever the session makes the program tell, answered OK
    auto* frame = new app::ui::Myframe(true);
    frame->SetSize(0, 0, 1260, 900);
    frame->Show();
    gui::settle(frame);
    auto* workspace = dynamic_cast<workspace::ui::ssh_panel*>(frame->mainPnl->panel_ssh);
    auto* vdi = dynamic_cast<vdi::ui::vdi_panel*>(frame->mainPnl->panel_vdi);
    if (!workspace || !vdi) throw std::runtime_error("gui_stall_bench: the main window lacks its panels");
    Ticker ticker;
    the_ticker = &ticker;
    run_for(200ms);
    ticker.phase("start-up (after the first paint)");

    workspace->in_count->SetValue("4");
    workspace->in_host->SetValue("127.0.3.10");
    workspace->in_port->SetValue(std::to_string(port));
    workspace->in_user->SetValue(wxString::FromUTF8(user));
    workspace->in_password->SetValue(wxString::FromUTF8(password));
    gui::click(workspace->bt_connect, wxPoint(10, 10));
    // The batch's end opens the tab of the host that came online last.
    const bool online = run_until(
        [&] { return workspace->get_cur_page() && workspace->get_cur_page()->conn; }, 60s);
    run_for(1s);
    ticker.phase(online ? "connect 4 hosts" : "connect 4 hosts (not all online)");

    workspace->console("127.0.3.10", true);
    run_for(1s);
    auto* browser = dynamic_cast<workspace::ui::scp_panel*>(workspace->file_browser);
    if (browser) {
      go_to(browser->path_box, "/etc");
      run_for(1500ms);
      go_to(browser->path_box, "/usr/share");
      run_for(1500ms);
    }
    ticker.phase("browse /etc and /usr/share");

    workspace->open_transfer();
    auto* transfer = top_level<transfer::ui::SFTPFrame>();
    run_until([&] { return (transfer = top_level<transfer::ui::SFTPFrame>()) != nullptr; }, 30s);
    if (transfer) {
      run_for(500ms);
      gui::drop_paths(transfer->remote, {drop.string()});
      run_until([&] { return !transfer->has_unfinished_tasks() && !transfer->tasks.empty(); }, 300s);
    }
    std::size_t finished = 0;
    if (transfer)
      for (const auto& [row, task] : transfer->tasks) finished += task->status() == transfer::Status::finished;
    ticker.phase(transfer ? "transfer of 1,000 x 4 KiB: " + std::to_string(finished) + " tasks finished"
                          : "transfer window (did not open)");

    workspace->open_monitor();
    run_for(2s);
    frame->mainPnl->SwitchToVDI();
    vdi->lb->SetSelection(4);
    run_for(1s);
    frame->mainPnl->SwitchToSSH();
    run_for(500ms);
    ticker.phase("system monitor and log page");

    relays[0]->freeze();
    const auto end = Clock::now() + std::chrono::seconds(frozen_seconds);
    for (int round = 0; Clock::now() < end; ++round) {
      if (browser) go_to(browser->path_box, round % 2 ? "/etc" : "/usr/share");
      if ((transfer = top_level<transfer::ui::SFTPFrame>())) transfer->remote->RefreshList();
      if (vdi->log_panel && !vdi->log_panel->fetching()) vdi->log_panel->get_log_text("/var/log/messages");
      run_for(500ms);
    }
    ticker.phase("controller frozen, every window used");
    relays[0]->pass();

    std::printf("longest gap %.1f ms, gaps over 100 ms: %d\n", ticker.longest(), ticker.over());
    std::fflush(stdout);
    rc = ticker.longest() < 100 && ticker.over() == 0 ? 0 : 1;
    ticker.Stop();
    for (wxWindow* w : wxTopLevelWindows) w->Destroy();
    gui::settle();
  }
  gui::wx_stop();
  fs::remove_all(drop);
  std::fflush(stdout);
  std::_Exit(rc);  // the program's daemon threads may still wait on the frozen link
}
