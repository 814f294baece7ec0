#include "monitor/ui/CardPanel.h"

#include <wx/dcclient.h>

namespace harbix::monitor::ui {

CardPanel::CardPanel(wxWindow* parent, wxWindowID id) : wxPanel(parent, id) {
  SetBackgroundColour(*wxWHITE);
  Bind(wxEVT_PAINT, &CardPanel::on_paint, this);
  // The outline follows the whole size, so a resize must repaint it all.
  Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    Refresh();
    event.Skip();
  });
}

void CardPanel::on_paint(wxPaintEvent&) {
  wxPaintDC dc(this);
  dc.SetPen(wxPen(wxColour(200, 200, 200)));
  dc.SetBrush(*wxTRANSPARENT_BRUSH);
  const wxSize size = GetClientSize();
  dc.DrawRoundedRectangle(0, 0, size.x, size.y, 5);
}

}  // namespace harbix::monitor::ui
