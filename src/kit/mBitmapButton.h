#pragma once
// Flat owner-drawn icon button. Style "default": the icon on the parent's background, a hover
// tooltip. Style "vertical" (button bar, tools popup): white, the caption drawn under the icon,
// hover and pressed colours, and its own click rule (press inside, release inside).
// Both carry one value attached by the owner. Can also be shown inside a list cell.

#include <any>
#include <optional>

#include <wx/control.h>

#include "kit/Images.h"
#include "kit/cell_painter.h"

namespace harbix::kit {

class mBitmapButton : public wxControl, public CellPainter {
 public:
  mBitmapButton(wxWindow* parent, BitmapSource bmp_path, const wxString& tooltip = "",
                const wxString& style = "default", std::optional<wxSize> size = std::nullopt);

  void SetData(std::any data) { _data = std::move(data); }
  const std::any& GetData() const { return _data; }
  bool is_vertical() const { return vertical_; }
  const wxBitmap& bitmap() const { return bitmap_; }

  // Where a "vertical" paint puts the (possibly shrunk) icon and the caption in a client area.
  struct VerticalLayout {
    wxRect icon;
    wxPoint caption;
  };
  VerticalLayout vertical_layout(wxSize client) const;
  wxColour background() const;
  void draw(wxDC& dc, wxSize client) const;

  wxSize cell_size() const override;
  void draw_cell(wxDC& dc, const wxRect& rect, bool highlighted) override;
  bool activate_cell() override;

  wxString _tooltip;
  bool hover = false;
  bool pressed = false;
  std::any _data;

 protected:
  wxSize DoGetBestSize() const override;

 private:
  void on_paint(wxPaintEvent&);
  void post_click();
  wxFont caption_font() const;

  wxBitmap bitmap_;
  bool vertical_;
};

}  // namespace harbix::kit
