#include "app/ui/shots.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/timer.h>

#ifdef HARBIX_X11_GRAB
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

#include "app/logging.h"
#include "app/ui/MyMainPnl.h"
#include "app/ui/Myframe.h"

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

void take_shots(Myframe* frame, const std::filesystem::path& folder, bool exit_after) {
  frame->Raise();
  after(500, [=] {
    bool ok = save_window(frame, folder / "main.png");
    frame->mainPnl->SwitchToVDI();
    after(500, [=] {
      const bool both = save_window(frame, folder / "main-vdi.png") && ok;
      frame->mainPnl->SwitchToSSH();
      std::printf("screenshots %s in %s\n", both ? "saved" : "FAILED", folder.string().c_str());
      std::fflush(stdout);
      if (exit_after) frame->Close(true);
    });
  });
}

}  // namespace

void install_startup_hooks(Myframe* frame) {
  const char* shots = std::getenv("HARBIX_SHOTS");
  const bool first_paint = std::getenv("HARBIX_FIRST_PAINT") != nullptr;
  if (!shots && !first_paint) return;
  const bool exit_after = std::getenv("HARBIX_SHOTS_EXIT") != nullptr;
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
    frame->CallAfter([=] { take_shots(frame, folder, exit_after); });
  });
}

}  // namespace harbix::app::ui
