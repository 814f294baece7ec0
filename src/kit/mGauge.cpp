#include "kit/mGauge.h"

#include <wx/dcbuffer.h>

namespace harbix::kit {

mGauge::mGauge(wxWindow* parent, const wxSize& size, double per, const wxColour& done, const wxColour& bg,
               const wxColour& fg, const wxColour& border)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, size, wxBORDER_NONE),
      width(size.x), height(size.y), percent(per),
      done_colour(done), bg_colour(bg), fg_colour(fg), border_colour(border) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetInitialSize(size);
  Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(GetParent()->GetBackgroundColour()));
    dc.Clear();
    draw(dc, wxPoint(0, 0));
  });
}

void mGauge::SetValue(double per, const wxString& left_str, const wxString& right_str) {
  percent = per;
  if (!left_str.empty()) left_txt = left_str;
  if (!right_str.empty()) right_txt = right_str;
  changed();
}

void mGauge::SetLeftString(const wxString& label) {
  left_txt = label;
  changed();
}

void mGauge::changed() {
  Refresh();
  refresh_cell();
}

void mGauge::draw(wxDC& dc, wxPoint o) const {
  dc.SetPen(wxPen(border_colour));
  dc.SetBrush(wxBrush(bg_colour));
  dc.DrawRectangle(o.x, o.y, width, height);
  const int done = done_width();
  if (done > 0) {
    dc.SetPen(wxPen(done_colour));
    dc.SetBrush(wxBrush(done_colour));
    dc.DrawRectangle(o.x + 1, o.y + 1, done, height - 2);
  }
  dc.SetFont(GetFont());
  dc.SetTextForeground(fg_colour);
  dc.DrawText(left_txt, o.x + 5, o.y + 1);
  const wxSize right = dc.GetTextExtent(right_txt);
  dc.DrawText(right_txt, o.x + width - 5 - right.x, o.y + 1);
}

void mGauge::draw_cell(wxDC& dc, const wxRect& rect, bool) {
  draw(dc, wxPoint(rect.x, rect.y + (rect.height - height) / 2));
}

}  // namespace harbix::kit
