#pragma once
// Flat progress bar with a left and a right text, painted from its constructor size. Can also
// be drawn in a list or tree cell; the owner keeps calling SetValue on it either way.

#include <wx/panel.h>

#include "kit/cell_painter.h"

namespace harbix::kit {

class mGauge : public wxPanel, public CellPainter {
 public:
  explicit mGauge(wxWindow* parent, const wxSize& size = wxSize(118, 18), double percent = 0,
                  const wxColour& done_colour = wxColour(173, 220, 173),
                  const wxColour& bg_colour = wxColour(251, 251, 251), const wxColour& fg_colour = wxColour(96, 96, 96),
                  const wxColour& border_colour = wxColour(211, 211, 211));

  // Non-empty texts replace the left or right text; empty ones keep the previous text.
  void SetValue(double per, const wxString& left_str = "", const wxString& right_str = "");
  void SetLeftString(const wxString& label);
  double GetValue() const { return percent; }
  int done_width() const { return int((width - 2) * percent / 100); }
  void draw(wxDC& dc, wxPoint origin) const;

  wxSize cell_size() const override { return {width, height + 4}; }
  void draw_cell(wxDC& dc, const wxRect& rect, bool highlighted) override;

  int width, height;
  double percent;
  wxString left_txt, right_txt;
  wxColour done_colour, bg_colour, fg_colour, border_colour;

 private:
  void changed();
};

}  // namespace harbix::kit
