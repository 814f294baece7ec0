#pragma once
// The web-view backend every terminal page uses: on Windows Edge (WebView2), then Internet
// Explorer (with its emulation settings made first), then the default; elsewhere the default.

#include <wx/string.h>

namespace harbix::app::ui {

wxString get_web_backend();

}  // namespace harbix::app::ui
