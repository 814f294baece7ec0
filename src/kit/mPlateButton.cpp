#include "kit/mPlateButton.h"

#include <memory>

#include <wx/dcbuffer.h>
#include <wx/graphics.h>
#include <wx/tglbtn.h>

#include "kit/Images.h"

namespace harbix::kit {

wxDEFINE_EVENT(EVT_PLATEBTN_DROPARROW_PRESSED, wxCommandEvent);

namespace {
constexpr int kArrowZone = 16;
}

mPlateButton::mPlateButton(wxWindow* parent, const std::string& bmp_path, const wxString& text, const wxSize& size,
                           long style)
    : wxControl(parent, wxID_ANY, wxDefaultPosition, size, wxBORDER_NONE), style_(style),
      label_colour_(*wxBLACK) {
  if (!bmp_path.empty()) bitmap_ = get_image(bmp_path);
  SetLabel(text);
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetBackgroundColour(parent->GetBackgroundColour());
  SetInitialSize(size);
  Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    draw(dc, GetClientSize());
  });
  Bind(wxEVT_ENTER_WINDOW, [this](wxMouseEvent&) { hover = true; Refresh(); });
  Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent&) { hover = pressed = false; Refresh(); });
  // a quick second press arrives as a double click: it presses all the same
  for (auto type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_DCLICK}) Bind(type, [this](wxMouseEvent&) { pressed = true; Refresh(); });
  Bind(wxEVT_LEFT_UP, &mPlateButton::on_left_up, this);
}

mPlateButton::~mPlateButton() { delete menu_; }

void mPlateButton::set_menu(const std::vector<wxString>& menu_list) {
  delete menu_;
  menu_ = new wxMenu;
  for (const auto& text : menu_list) menu_->Append(wxID_ANY, text);
  InvalidateBestSize();
  Refresh();
}

void mPlateButton::SetPressed(bool value) {
  toggled_ = value;
  Refresh();
}

void mPlateButton::SetLabelColour(const wxColour& colour) {
  label_colour_ = colour;
  Refresh();
}

void mPlateButton::on_left_up(wxMouseEvent& event) {
  if (!pressed) return;
  pressed = false;
  Refresh();
  const bool in_arrow = has_arrow() && event.GetX() >= GetClientSize().x - kArrowZone;
  if (in_arrow && menu_) {
    PopupMenu(menu_, 0, GetClientSize().y);
    return;
  }
  if (in_arrow) {
    wxCommandEvent drop(EVT_PLATEBTN_DROPARROW_PRESSED, GetId());
    drop.SetEventObject(this);
    ProcessWindowEvent(drop);
    return;
  }
  if (style_ & PB_STYLE_TOGGLE) {
    toggled_ = !toggled_;
    wxCommandEvent toggle(wxEVT_TOGGLEBUTTON, GetId());
    toggle.SetEventObject(this);
    toggle.SetInt(toggled_);
    ProcessWindowEvent(toggle);
    return;
  }
  wxCommandEvent click(wxEVT_BUTTON, GetId());
  click.SetEventObject(this);
  ProcessWindowEvent(click);
}

wxSize mPlateButton::DoGetBestSize() const {
  wxSize text = GetTextExtent(GetLabel());
  int w = text.x + 12, h = std::max(text.y, 16) + 8;
  if (bitmap_.IsOk()) {
    w += bitmap_.GetWidth() + 4;
    h = std::max(h, bitmap_.GetHeight() + 8);
  }
  if (has_arrow()) w += kArrowZone;
  return {w, h};
}

void mPlateButton::draw(wxDC& dc, wxSize client) const {
  dc.SetBackground(wxBrush(GetBackgroundColour()));
  dc.Clear();
  if (hover || pressed || toggled_) {
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::CreateFromUnknownDC(dc));
    if (gc) {
      gc->SetPen(*wxTRANSPARENT_PEN);
      gc->SetBrush(wxBrush(plate_colour()));
      gc->DrawRoundedRectangle(1, 1, client.x - 2, client.y - 2, (client.y - 3) / 2.0);
    }
  }
  int x = 6;
  if (bitmap_.IsOk()) {
    dc.DrawBitmap(bitmap_, x, (client.y - bitmap_.GetHeight()) / 2, true);
    x += bitmap_.GetWidth() + 4;
  }
  dc.SetFont(GetFont());
  dc.SetTextForeground(IsEnabled() ? label_colour_ : wxColour(160, 160, 160));
  const wxSize text = dc.GetTextExtent(GetLabel());
  dc.DrawText(GetLabel(), x, (client.y - text.y) / 2);
  if (has_arrow()) {
    const int cx = client.x - kArrowZone / 2 - 2, cy = client.y / 2;
    const wxPoint arrow[] = {{cx - 4, cy - 2}, {cx + 4, cy - 2}, {cx, cy + 2}};
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(label_colour_));
    dc.DrawPolygon(3, arrow);
  }
}

mToggleButton::mToggleButton(wxWindow* parent, const wxString& label)
    : mPlateButton(parent, "", label, wxDefaultSize, PB_STYLE_DEFAULT | PB_STYLE_TOGGLE) {
  SetLabelColour(wxColour(52, 152, 219));
}

}  // namespace harbix::kit
