#pragma once
// Gradient divider: a horizontal or vertical bar of 20-pixel segments, optionally tapering
// (5, 4, 3, 2 and then 1 pixel thick).

#include <optional>
#include <vector>

#include <wx/window.h>

namespace harbix::kit {

class mLine : public wxWindow {
 public:
  explicit mLine(wxWindow* parent, int direction = wxHORIZONTAL, const wxColour& start_color = wxColour(52, 152, 219),
                 std::optional<wxColour> end_color = std::nullopt, bool gradient_width = false);

  // Thickness of each 20-pixel segment along `length` pixels.
  std::vector<int> segment_thicknesses(int length) const;
  void draw(wxDC& dc, wxSize size) const;

  wxColour start_color;
  std::optional<wxColour> end_color;
  int direction;
  bool gradient_width;
};

}  // namespace harbix::kit
