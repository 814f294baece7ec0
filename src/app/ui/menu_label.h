#pragma once
// The label of the menu entry that raised a menu event.

#include <wx/event.h>
#include <wx/string.h>

namespace harbix::app::ui {

// Found by the event's id in the menu that sent it; empty when the event names no such entry.
wxString getLabelFromEVT(const wxCommandEvent& event);

}  // namespace harbix::app::ui
