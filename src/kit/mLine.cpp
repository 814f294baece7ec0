#include "kit/mLine.h"

#include <algorithm>
#include <memory>

#include <wx/dcbuffer.h>
#include <wx/graphics.h>

namespace harbix::kit {

mLine::mLine(wxWindow* parent, int dir, const wxColour& start, std::optional<wxColour> end, bool taper)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxSize(500, 100), wxBORDER_NONE),
      start_color(start), end_color(end), direction(dir), gradient_width(taper) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetBackgroundColour(parent->GetBackgroundColour());
  Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    draw(dc, GetClientSize());
  });
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) { Refresh(); e.Skip(); });
}

std::vector<int> mLine::segment_thicknesses(int length) const {
  std::vector<int> t;
  for (int i = 0; i < length; i += 20) t.push_back(gradient_width ? std::max(1, 5 - i / 20) : 5);
  return t;
}

void mLine::draw(wxDC& dc, wxSize size) const {
  dc.SetBackground(wxBrush(GetBackgroundColour()));
  dc.Clear();
  std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::CreateFromUnknownDC(dc));
  if (!gc) return;
  gc->SetAntialiasMode(wxANTIALIAS_NONE);
  const wxColour end = end_color.value_or(start_color);
  const bool horizontal = direction == wxHORIZONTAL;
  const int length = horizontal ? size.x : size.y;
  if (horizontal)
    gc->SetBrush(gc->CreateLinearGradientBrush(0, size.y / 2.0, size.x, size.y / 2.0, start_color, end));
  else
    gc->SetBrush(gc->CreateLinearGradientBrush(size.x / 2.0, 0, size.x / 2.0, size.y, start_color, end));
  gc->SetPen(*wxTRANSPARENT_PEN);
  const std::vector<int> thickness = segment_thicknesses(length);
  for (std::size_t k = 0; k < thickness.size(); ++k) {
    const int i = int(k) * 20, t = thickness[k];
    if (horizontal)
      gc->DrawRectangle(i, size.y / 2 - t / 2, 20, t);
    else
      gc->DrawRectangle(size.x / 2 - t / 2, i, t, 20);
  }
}

}  // namespace harbix::kit
