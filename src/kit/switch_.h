#pragma once
// ON/OFF switch, 50 x 21 pixels, painted from `key`. (The name is "switch" with a trailing
// underscore, since switch is a C++ keyword.) A click is an ordinary button-click event; the
// owner flips `key` and repaints.

#include <wx/control.h>

namespace harbix::kit {

class switch_ : public wxControl {
 public:
  explicit switch_(wxWindow* parent, bool key = false);

  void draw(wxDC& dc, wxRect client) const;
  static wxColour off_colour() { return wxColour(149, 149, 149); }
  static wxColour on_colour() { return wxColour(43, 128, 192); }

  bool key;

 protected:
  wxSize DoGetBestSize() const override { return {50, 21}; }
};

}  // namespace harbix::kit
