#pragma once
// Flat coloured push button: a borderless native button with a named colour scheme whose
// background turns to the scheme's hover colour while the pointer is over it or while it has
// the keyboard focus (each independently).

#include <optional>
#include <string>
#include <utility>

#include <wx/button.h>

namespace harbix::kit {

// A colour argument: a scheme name ("red", "deepgreen", ...) or an RGB colour.
struct ColorArg {
  ColorArg(const char* n) : name(n) {}               // NOLINT(google-explicit-constructor)
  ColorArg(std::string n) : name(std::move(n)) {}    // NOLINT(google-explicit-constructor)
  ColorArg(const wxColour& c) : rgb(c) {}              // NOLINT(google-explicit-constructor)
  bool is_name() const { return !rgb.IsOk(); }
  std::string name;
  wxColour rgb;
};

// Normal and hover/focus background of a colour argument; an unknown name gives the default scheme.
std::pair<wxColour, wxColour> button_scheme(const ColorArg& color);

class mButton : public wxButton {
 public:
  explicit mButton(wxWindow* parent, const wxString& label = "Button", ColorArg color = wxColour(1, 155, 219),
                   const wxSize& size = wxDefaultSize, wxWindowID id = wxID_ANY,
                   std::optional<int> font_size = std::nullopt, const wxString& font_color = "white");

  // A given colour becomes the scheme; the scheme is then recomputed and the normal look applied.
  void SetColor(std::optional<ColorArg> color = std::nullopt);
  void setBmp(const std::string& bmpPath, wxSize margins = wxSize(2, 2));

  ColorArg colorname;
  wxColour color;
  wxColour focusColor;

 private:
  void show_colour(const wxColour& colour);
};

}  // namespace harbix::kit
