#pragma once
// What an information bar really shows: on GTK the bar is GTK's own (GtkInfoBar), whose text
// and message type the toolkit does not give back, so they are read from GTK itself.

#include <optional>
#include <string>

#include <wx/infobar.h>

namespace harbix::app::ui {

struct InfoBarView {
  std::string text;  // UTF-8
  int kind = -1;     // 0 no icon, 1 warning, 2 error; -1 any other message type
};

// Nothing when the bar is not GTK's own (then the toolkit drew it itself).
std::optional<InfoBarView> shown_on(wxInfoBar* bar);

}  // namespace harbix::app::ui
