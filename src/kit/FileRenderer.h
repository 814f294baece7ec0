#pragma once
// The transfer-record cell of SSH_ULC: the file path, a progress bar and a status text under
// it, drawn off-screen and copied in one step. Transfer threads change `progress` and `done`
// and post the row's redraw to the GUI thread; drawing happens on the GUI thread only.

#include <wx/bitmap.h>
#include <wx/window.h>

#include "kit/cell_painter.h"

namespace harbix::kit {

class FileRenderer : public CellPainter {
 public:
  FileRenderer(wxWindow* parent, const wxString& filepath, int is_down);

  // 250 x 40, taller where the fonts need it (status text under the path and bar).
  wxSize cell_size() const override;
  void draw_cell(wxDC& dc, const wxRect& rect, bool highlighted) override;

  // The cell as drawn off-screen, before it is copied to the list.
  wxBitmap render(wxSize size, bool highlighted);
  // The progress bar: an 18-pixel bar centred in a band of `band` pixels at (x, y), w wide.
  void draw_bar(wxDC& dc, int x, int y, int w, int band);
  static int done_width(int w, double percent);

  static wxColour done_colour() { return wxColour(142, 229, 238); }
  static wxColour remaining_colour() { return wxColour(102, 139, 139); }

  wxString filepath;
  double progress = 0;
  wxString done = "0";
  int is_down;

 private:
  void make_strips();
  wxWindow* parent_;
  wxBitmap done_strip_, remaining_strip_;
};

}  // namespace harbix::kit
