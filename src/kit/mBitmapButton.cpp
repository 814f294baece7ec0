#include "kit/mBitmapButton.h"

#include <algorithm>
#include <cmath>

#include <wx/dcbuffer.h>

#include "kit/file_icons.h"

namespace harbix::kit {
namespace {
int floor_half(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }
}  // namespace

mBitmapButton::mBitmapButton(wxWindow* parent, BitmapSource bmp_path, const wxString& tooltip, const wxString& style,
                             std::optional<wxSize> size)
    : wxControl(parent, wxID_ANY, wxDefaultPosition, size.value_or(wxDefaultSize), wxBORDER_NONE),
      _tooltip(tooltip),
      bitmap_(bmp_path.bitmap()),
      vertical_(style == "vertical") {
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  if (vertical_) {
    SetFont(caption_font());
    SetBackgroundColour(*wxWHITE);
  } else {
    SetBackgroundColour(parent->GetBackgroundColour());
    if (!tooltip.empty()) SetToolTip(tooltip);
  }
  if (size) {
    SetInitialSize(*size);
    SetMinSize(*size);
    SetMaxSize(*size);
  } else {
    SetInitialSize(DoGetBestSize());
    if (vertical_) SetMinSize(DoGetBestSize());
  }
  Bind(wxEVT_PAINT, &mBitmapButton::on_paint, this);
  Bind(wxEVT_ENTER_WINDOW, [this](wxMouseEvent&) {
    hover = true;
    if (vertical_) SetCursor(wxCursor(wxCURSOR_HAND));
    Refresh();
  });
  Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent&) {
    hover = pressed = false;
    if (vertical_) SetCursor(wxNullCursor);
    Refresh();
  });
  // a quick second press arrives as a double click: it presses all the same
  for (auto type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_DCLICK}) {
    Bind(type, [this](wxMouseEvent&) {
      pressed = true;
      if (!HasCapture()) CaptureMouse();
      Refresh();
    });
  }
  Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& e) {
    if (HasCapture()) ReleaseMouse();
    if (!pressed || !wxRect(GetClientSize()).Contains(e.GetPosition())) return;
    pressed = false;
    Refresh();
    post_click();
  });
  Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) { pressed = false; Refresh(); });
}

wxFont mBitmapButton::caption_font() const {
  return wxFont(9, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL);
}

wxSize mBitmapButton::DoGetBestSize() const {
  const wxSize icon = bitmap_.IsOk() ? bitmap_.GetSize() : wxSize(0, 0);
  if (!vertical_) return icon + wxSize(6, 6);
  const wxSize caption = GetTextExtent(_tooltip);
  return {std::max(icon.x + 10, caption.x + 10), icon.y + caption.y + 20};
}

wxColour mBitmapButton::background() const {
  if (!vertical_) return GetBackgroundColour();
  if (pressed) return wxColour(204, 232, 255);
  if (hover) return wxColour(229, 243, 255);
  return *wxWHITE;
}

mBitmapButton::VerticalLayout mBitmapButton::vertical_layout(wxSize client) const {
  wxSize icon = bitmap_.IsOk() ? bitmap_.GetSize() : wxSize(0, 0);
  const int height_limit = int(0.6 * client.y);
  if (icon.x > client.x || icon.y > height_limit) icon = {std::min(icon.x, client.x), std::min(icon.y, height_limit)};
  const wxSize caption = GetTextExtent(_tooltip);
  const int block = icon.y + caption.y + 5;
  const int top = floor_half(client.y - block);
  const int shift = pressed ? 1 : 0;
  return {wxRect(floor_half(client.x - icon.x), top + shift, icon.x, icon.y),
          wxPoint(floor_half(client.x - caption.x), top + icon.y + 2 + shift)};
}

void mBitmapButton::draw(wxDC& dc, wxSize client) const {
  dc.SetBackground(wxBrush(background()));
  dc.Clear();
  if (!vertical_) {
    if (bitmap_.IsOk())
      dc.DrawBitmap(bitmap_, (client.x - bitmap_.GetWidth()) / 2 + (pressed ? 1 : 0),
                    (client.y - bitmap_.GetHeight()) / 2 + (pressed ? 1 : 0), true);
    return;
  }
  const VerticalLayout layout = vertical_layout(client);
  if (bitmap_.IsOk()) {
    const bool shrunk = layout.icon.GetSize() != bitmap_.GetSize();
    dc.DrawBitmap(shrunk ? scale_bitmap(bitmap_, layout.icon.width, layout.icon.height) : bitmap_,
                  layout.icon.GetTopLeft(), true);
  }
  dc.SetFont(GetFont());
  dc.SetTextForeground(*wxBLACK);
  dc.DrawText(_tooltip, layout.caption);
}

void mBitmapButton::on_paint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  draw(dc, GetClientSize());
}

void mBitmapButton::post_click() {
  wxCommandEvent click(wxEVT_BUTTON, GetId());
  click.SetEventObject(this);
  wxPostEvent(GetEventHandler(), click);
}

wxSize mBitmapButton::cell_size() const { return bitmap_.IsOk() ? bitmap_.GetSize() + wxSize(8, 8) : wxSize(8, 8); }

void mBitmapButton::draw_cell(wxDC& dc, const wxRect& rect, bool) {
  if (bitmap_.IsOk())
    dc.DrawBitmap(bitmap_, rect.x + (rect.width - bitmap_.GetWidth()) / 2,
                  rect.y + (rect.height - bitmap_.GetHeight()) / 2, true);
}

bool mBitmapButton::activate_cell() {
  post_click();
  return true;
}

}  // namespace harbix::kit
