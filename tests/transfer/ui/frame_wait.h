#pragma once
// The transfer window's remote work runs on workers: tests let the event loop run (as a person
// waits, the window answering all the while) until the requests in flight have answered.

#include <wx/app.h>
#include <wx/utils.h>

#include "gui/harness.h"
#include "transfer/ui/SFTPFrame.h"

namespace harbix::transfer::ui {

// Until `done` holds, the event loop running; false after `seconds`.
template <class Done>
bool run_until(Done done, int seconds = 30) {
  for (int i = 0; i < seconds * 100; ++i) {
    gui::settle();
    if (done()) return true;
    wxMilliSleep(10);
  }
  return done();
}

// Until the window of `any` has no request of its remote pane and no drop's walk in flight.
inline bool idle(wxWindow* any, int seconds = 30) {
  auto* frame = dynamic_cast<SFTPFrame*>(wxGetTopLevelParent(any));
  if (!frame) return true;
  return run_until([frame] { return !frame->remote->busy() && frame->walks_running() == 0; }, seconds);
}

}  // namespace harbix::transfer::ui
