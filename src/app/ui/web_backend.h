#pragma once
// The web-view backend every terminal page uses: on Windows Edge (WebView2), then Internet
// Explorer (with its emulation settings made first), then the default; elsewhere the default.

#include <wx/string.h>

namespace harbix::app::ui {

wxString get_web_backend();

// Before any thread starts (the environment is read by other threads later): the engine's
// process-wide settings for the terminal pages. On WebKitGTK accelerated compositing is off
// (unless the environment already chooses): each terminal's web process then holds no GL
// buffers, about 40 MB less per tab, and xterm.js draws with the DOM, which needs no GPU.
void prepare_web_engine();

}  // namespace harbix::app::ui
