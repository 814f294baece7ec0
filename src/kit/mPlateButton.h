#pragma once
// Flat plate button: icon and label on the parent's background; under the pointer and while
// pressed a light-blue rounded plate. Optional drop-down menu (opened from the rightmost 16
// pixels) or, with the drop-arrow style and no menu, a drop-arrow event from there instead of a
// click. mToggleButton is the toggle flavour without icon.

#include <string>
#include <vector>

#include <wx/control.h>
#include <wx/menu.h>

namespace harbix::kit {

wxDECLARE_EVENT(EVT_PLATEBTN_DROPARROW_PRESSED, wxCommandEvent);

enum PlateStyle : long { PB_STYLE_DEFAULT = 1, PB_STYLE_DROPARROW = 8, PB_STYLE_TOGGLE = 32 };

class mPlateButton : public wxControl {
 public:
  mPlateButton(wxWindow* parent, const std::string& bmp_path, const wxString& text,
               const wxSize& size = wxDefaultSize, long style = PB_STYLE_DEFAULT);
  ~mPlateButton() override;

  void set_menu(const std::vector<wxString>& menu_list);
  wxMenu* GetMenu() const { return menu_; }
  bool IsPressed() const { return toggled_; }
  void SetPressed(bool pressed);
  void SetLabelColour(const wxColour& colour);

  static wxColour plate_colour() { return wxColour(187, 223, 251); }
  bool hover = false;
  bool pressed = false;

  void draw(wxDC& dc, wxSize client) const;

 protected:
  wxSize DoGetBestSize() const override;

 private:
  bool has_arrow() const { return menu_ || (style_ & PB_STYLE_DROPARROW); }
  void on_left_up(wxMouseEvent& event);

  wxBitmap bitmap_;
  long style_;
  wxMenu* menu_ = nullptr;
  bool toggled_ = false;
  wxColour label_colour_;
};

// A plate button in toggle style: each click flips its pressed state and emits a toggle event.
class mToggleButton : public mPlateButton {
 public:
  explicit mToggleButton(wxWindow* parent, const wxString& label = "");
};

}  // namespace harbix::kit
