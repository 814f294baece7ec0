#include "kit/mButton.h"

#include <algorithm>
#include <map>

#include "kit/Images.h"
#include "kit/look.h"

namespace harbix::kit {

std::pair<wxColour, wxColour> button_scheme(const ColorArg& color) {
  if (!color.is_name()) {
    auto darker = [](unsigned char v) { return std::max(int(v) - 20, 0); };
    const wxColour& c = color.rgb;
    return {c, wxColour(darker(c.Red()), darker(c.Green()), darker(c.Blue()))};
  }
  static const std::map<std::string, std::pair<wxColour, wxColour>> table{
      {"green", {wxColour(26, 188, 156), wxColour(46, 204, 113)}},
      {"red", {wxColour(237, 115, 104), wxColour(247, 125, 114)}},
      {"blue", {wxColour(41, 128, 185), wxColour(52, 152, 219)}},
      {"yellow", {wxColour(243, 156, 18), wxColour(241, 196, 15)}},
      {"purple", {wxColour(142, 68, 173), wxColour(155, 89, 182)}},
      {"deepgreen", {wxColour(22, 160, 133), wxColour(26, 188, 156)}},
      {"grey", {wxColour(189, 195, 199), wxColour(236, 240, 241)}},
      {"pink", {wxColour(215, 112, 173), wxColour(236, 135, 192)}},
      {"deepgrey", {wxColour(127, 140, 141), wxColour(149, 165, 166)}},
      {"deepyellow", {wxColour(211, 84, 0), wxColour(230, 126, 34)}},
      {"deepblue", {wxColour(63, 82, 103), wxColour(83, 102, 123)}},
  };
  if (color.name == "white") return {wxColour(255, 255, 255), bgcolor()};
  auto it = table.find(color.name);
  if (it != table.end()) return it->second;
  return button_scheme(ColorArg(wxColour(1, 155, 219)));
}

mButton::mButton(wxWindow* parent, const wxString& label, ColorArg color_arg, const wxSize& size, wxWindowID id,
                 std::optional<int> font_size, const wxString& font_color)
    : wxButton(parent, id, label, wxDefaultPosition, size, wxBORDER_NONE), colorname(std::move(color_arg)) {
  SetColor();
  SetFont(program_font(font_size.value_or(0)));
  SetForegroundColour(wxColour(font_color));
  SetCursor(wxCursor(wxCURSOR_HAND));
  Bind(wxEVT_ENTER_WINDOW, [this](wxMouseEvent& e) { show_colour(focusColor); e.Skip(); });
  Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent& e) { show_colour(color); e.Skip(); });
  Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) { show_colour(focusColor); e.Skip(); });
  Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) { show_colour(color); e.Skip(); });
}

void mButton::SetColor(std::optional<ColorArg> color_arg) {
  if (color_arg) colorname = *color_arg;
  std::tie(color, focusColor) = button_scheme(colorname);
  show_colour(color);
}

void mButton::setBmp(const std::string& bmpPath, wxSize margins) {
  SetBitmap(get_image(bmpPath));
  SetBitmapMargins(margins);
}

void mButton::show_colour(const wxColour& colour) {
  SetBackgroundColour(colour);
  Refresh();
}

}  // namespace harbix::kit
