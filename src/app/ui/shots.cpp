#include "app/ui/shots.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>

#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/timer.h>
#include <wx/webview.h>

#include "app/logging.h"
#include "app/ui/MyMainPnl.h"
#include "app/ui/Myframe.h"
#include "kit/cell_table.h"
#include "kit/mButton.h"
#include "kit/mGauge.h"
#include "workspace/ui/auiNotebook.h"
#include "workspace/ui/pages.h"
#include "ssh/ssh_client.h"
#include "workspace/ui/scp_panel.h"
#include "workspace/ui/ssh_panel.h"

// Last: X11's macros (None, Status, ...) would clash with the names above.
#ifdef HARBIX_X11_GRAB
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

namespace harbix::app::ui {
namespace {

// What the screen shows of the window. On X11 the pixels are read back from the server
// (the toolkit's screen DC may hand back an older frame); elsewhere through a screen DC.
wxImage grab(wxWindow* window) {
  const wxRect r = window->GetScreenRect();
#ifdef HARBIX_X11_GRAB
  Display* display = XOpenDisplay(nullptr);
  if (!display) return {};
  XSync(display, False);
  XImage* x = XGetImage(display, DefaultRootWindow(display), r.x, r.y, unsigned(r.width), unsigned(r.height),
                        AllPlanes, ZPixmap);
  wxImage image;
  if (x) {
    image.Create(r.width, r.height);
    for (int py = 0; py < r.height; ++py)
      for (int px = 0; px < r.width; ++px) {
        unsigned long v = XGetPixel(x, px, py);
        image.SetRGB(px, py, (v & x->red_mask) >> 16, (v & x->green_mask) >> 8, v & x->blue_mask);
      }
    XDestroyImage(x);
  }
  XCloseDisplay(display);
  return image;
#else
  wxBitmap shot(r.width, r.height);
  wxMemoryDC mem(shot);
  wxScreenDC screen;
  mem.Blit(0, 0, r.width, r.height, &screen, r.x, r.y);
  mem.SelectObject(wxNullBitmap);
  return shot.ConvertToImage();
#endif
}

bool save_window(wxWindow* window, const std::filesystem::path& file) {
  window->Refresh();
  window->Update();
  wxImage image = grab(window);
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  return image.IsOk() && image.SaveFile(wxString::FromUTF8(file.string()), wxBITMAP_TYPE_PNG);
}

// Runs `step` `delay_ms` after the call, on the GUI thread.
void after(int delay_ms, std::function<void()> step) {
  auto* timer = new wxTimer;
  timer->Bind(wxEVT_TIMER, [timer, step = std::move(step)](wxTimerEvent&) {
    step();
    delete timer;
  });
  timer->StartOnce(delay_ms);
}

void take_shots(Myframe* frame, const std::filesystem::path& folder, bool exit_after,
                std::function<void(std::function<void(bool)>)> more = {}) {
  frame->build_deferred();  // the VDI view is in the shots
  frame->Raise();
  after(500, [=] {
    bool ok = save_window(frame, folder / "main.png");
    frame->mainPnl->SwitchToVDI();
    after(500, [=] {
      const bool both = save_window(frame, folder / "main-vdi.png") && ok;
      frame->mainPnl->SwitchToSSH();
      auto finish = [=](bool all) {
        std::printf("screenshots %s in %s\n", all ? "saved" : "FAILED", folder.string().c_str());
        std::fflush(stdout);
        if (exit_after) frame->Close(true);
      };
      if (!more) return finish(both);
      after(500, [=] { more([=](bool also) { finish(also && both); }); });
    });
  });
}

// Every row of the batch is online: green ball, task "无".
bool all_online(const workspace::ui::ssh_panel& ssh, std::size_t rows) {
  if (ssh.treeNode_dict.size() != rows) return false;
  for (const auto& [host, node] : ssh.treeNode_dict) {
    const auto gauge = ssh.gauges.find(host);
    if (node->image != 0 || gauge == ssh.gauges.end() || gauge->second->left_txt != wxString::FromUTF8("无"))
      return false;
  }
  return true;
}

// The selected tab is a web terminal whose screen ends a line with a shell prompt.
bool shows_prompt(workspace::ui::ssh_panel& ssh) {
  auto* page = dynamic_cast<workspace::ui::shell_panel*>(ssh.get_cur_page());
  if (!page || !page->web) return false;
  wxString screen;
  const char* read_screen =
      "(function(){var t=window.velnorTerminal;if(!t)return '';var b=t.buffer.active,o=[];"
      "for(var i=0;i<b.length;i++)o.push(b.getLine(i).translateToString(true));return o.join('\\n');})()";
  if (!page->web->RunScript(read_screen, &screen)) return false;
  static const std::regex prompt(R"([$#]\s*$)");
  std::istringstream lines(std::string(screen.utf8_str()));
  for (std::string line; std::getline(lines, line);)
    if (std::regex_search(line, prompt)) return true;
  return false;
}

// Presses "连接" with the form as template.ini filled it, then calls `then` once every row is
// green and the terminal tab shows a prompt (true), or after `limit_s` seconds (false).
void connect_then(Myframe* frame, int limit_s, std::function<void(bool)> then) {
  auto* ssh = dynamic_cast<workspace::ui::ssh_panel*>(frame->mainPnl->panel_ssh);
  if (!ssh) return then(false);
  const std::size_t rows = std::strtoul(ssh->form_values().count.c_str(), nullptr, 10);
  wxCommandEvent press(wxEVT_BUTTON, ssh->bt_connect->GetId());
  press.SetEventObject(ssh->bt_connect);
  ssh->bt_connect->GetEventHandler()->ProcessEvent(press);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(limit_s);
  auto* timer = new wxTimer;
  timer->Bind(wxEVT_TIMER, [=](wxTimerEvent&) {
    const bool ready = all_online(*ssh, rows) && shows_prompt(*ssh);
    if (!ready && std::chrono::steady_clock::now() < end) return;
    timer->Stop();
    std::printf("batch of %zu %s\n", rows, ready ? "online, terminal prompt shown" : "NOT READY in time");
    std::fflush(stdout);
    // Not inside the timer's own handler.
    frame->CallAfter([timer, then, ready] {
      delete timer;
      then(ready);
    });
  });
  timer->Start(500);
}

// The connected workspace beyond the first tab: the command panel with its saved commands, and
// a terminal tab for every online host laid out by the split button. Saves commands.png at once
// and split.png a few seconds later (the new tabs log in and paint first); then `done`.
void workspace_shots(Myframe* frame, const std::filesystem::path& folder, std::function<void(bool)> done) {
  auto* ssh = dynamic_cast<workspace::ui::ssh_panel*>(frame->mainPnl->panel_ssh);
  if (!ssh) return done(false);
  const bool commands = ssh->command_panel && save_window(ssh->command_panel, folder / "commands.png");
  for (const auto& [host, node] : ssh->treeNode_dict)
    if (!ssh->shellpage_dic.contains(host)) ssh->console(host, false);
  after(6000, [=] {
    ssh->toggle_split();
    after(1500, [=] {
      const bool split = save_window(frame, folder / "split.png");
      ssh->toggle_split();
      std::printf("split layout of %zu tabs %s\n", ssh->notebook->GetPageCount(), split ? "saved" : "FAILED");
      std::fflush(stdout);
      // The file browser with a listing of a folder that has one everywhere.
      if (!ssh->scp->conn) return done(false);
      ssh->scp->conn->work_path = std::string("/etc");
      ssh->scp->refresh_dir();
      after(2500, [=] { done(save_window(ssh->left, folder / "browser.png") && commands && split); });
    });
  });
}

}  // namespace

void install_startup_hooks(Myframe* frame) {
  const char* shots = std::getenv("HARBIX_SHOTS");
  const bool first_paint = std::getenv("HARBIX_FIRST_PAINT") != nullptr;
  if (!shots && !first_paint) return;
  const bool exit_after = std::getenv("HARBIX_SHOTS_EXIT") != nullptr;
  const bool connect = std::getenv("HARBIX_SHOTS_CONNECT") != nullptr;
  auto done = std::make_shared<bool>(false);
  std::filesystem::path folder = shots ? shots : "";
  frame->mainPnl->Bind(wxEVT_PAINT, [=](wxPaintEvent& event) {
    event.Skip();
    if (*done) return;
    *done = true;
    if (first_paint) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count();
      std::printf("first-paint %lld\n", static_cast<long long>(ms));
      std::fflush(stdout);
      frame->CallAfter([frame] { frame->Close(true); });
      return;
    }
    if (connect)
      frame->CallAfter([=] {
        // The default page with the saved sessions, before the batch replaces it.
        frame->Raise();
        after(500, [=] {
          save_window(frame, folder / "sessions.png");
          connect_then(frame, 90, [=](bool) {
            take_shots(frame, folder, exit_after,
                       [=](std::function<void(bool)> then) { workspace_shots(frame, folder, then); });
          });
        });
      });
    else
      frame->CallAfter([=] { take_shots(frame, folder, exit_after); });
  });
}

}  // namespace harbix::app::ui
