#pragma once
// A kit control that a list or tree can show inside one of its cells: the list draws the cell
// with the control's own painting and passes clicks on it back, while the owner keeps talking
// to the control (SetValue, Bind) as if it were a window in the cell.

#include <functional>

#include <wx/dc.h>
#include <wx/gdicmn.h>

namespace harbix::kit {

class CellPainter {
 public:
  virtual ~CellPainter() = default;
  virtual wxSize cell_size() const = 0;
  // Draws into `rect` of `dc`; `highlighted` when the row is selected.
  virtual void draw_cell(wxDC& dc, const wxRect& rect, bool highlighted) = 0;
  // A click on the cell; true when the painter handled it.
  virtual bool activate_cell() { return false; }

  // Called by the list that shows the painter: `refresh` redraws the cell.
  void attach_cell(std::function<void()> refresh) { refresh_cell_ = std::move(refresh); }
  bool in_cell() const { return static_cast<bool>(refresh_cell_); }

 protected:
  void refresh_cell() const {
    if (refresh_cell_) refresh_cell_();
  }

 private:
  std::function<void()> refresh_cell_;
};

}  // namespace harbix::kit
