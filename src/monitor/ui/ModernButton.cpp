#include "monitor/ui/ModernButton.h"

#include <algorithm>

namespace harbix::monitor::ui {

ModernButton::ModernButton(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& pos,
                           const wxSize& size)
    : wxButton(parent, id, label, pos, size, wxBORDER_NONE) {
  SetBackgroundColour(normal_colour());
  SetForegroundColour(*wxWHITE);
  // Without a border the label would touch the edges: room around it as a bordered button has.
  const wxSize best = GetBestSize();
  SetMinSize(wxSize(best.x + 24, std::max(best.y, 32)));
  Bind(wxEVT_ENTER_WINDOW, &ModernButton::on_enter, this);
  Bind(wxEVT_LEAVE_WINDOW, &ModernButton::on_leave, this);
}

void ModernButton::on_enter(wxMouseEvent& event) {
  SetBackgroundColour(hover_colour());
  Refresh();
  event.Skip();
}

void ModernButton::on_leave(wxMouseEvent& event) {
  SetBackgroundColour(normal_colour());
  Refresh();
  event.Skip();
}

}  // namespace harbix::monitor::ui
