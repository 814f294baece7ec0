#include "kit/switch_.h"

#include <wx/dcbuffer.h>

#include "kit/look.h"

namespace harbix::kit {

switch_::switch_(wxWindow* parent, bool k)
    : wxControl(parent, wxID_ANY, wxDefaultPosition, wxSize(50, 21), wxBORDER_NONE), key(k) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetBackgroundColour(parent->GetBackgroundColour());
  SetInitialSize(wxSize(50, 21));
  SetCursor(wxCursor(wxCURSOR_HAND));
  SetFont(program_font(10));
  Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    draw(dc, wxRect(GetClientSize()));
  });
  Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& e) {
    if (!wxRect(GetClientSize()).Contains(e.GetPosition())) return;
    wxCommandEvent click(wxEVT_BUTTON, GetId());
    click.SetEventObject(this);
    ProcessWindowEvent(click);
  });
}

void switch_::draw(wxDC& dc, wxRect r) const {
  dc.SetBackground(wxBrush(GetParent()->GetBackgroundColour()));
  dc.Clear();
  const wxColour colour = key ? on_colour() : off_colour();
  dc.SetPen(wxPen(colour));
  dc.SetBrush(wxBrush(colour));
  dc.DrawRoundedRectangle(r.x, r.y + (r.height - 21) / 2, r.width, 21, 10);
  dc.SetPen(*wxWHITE_PEN);
  dc.SetBrush(*wxWHITE_BRUSH);
  dc.DrawCircle(key ? r.x + r.width - 12 : r.x + 11, r.y + 10, 8);
  dc.SetFont(GetFont());
  dc.SetTextForeground(*wxWHITE);
  if (key)
    dc.DrawText("ON", r.x + 5, r.y + 1);
  else
    dc.DrawText("OFF", r.x + 21, r.y + 1);
}

}  // namespace harbix::kit
