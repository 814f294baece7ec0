#pragma once
// Borderless, left-aligned push button that turns grey while it has the keyboard focus (then
// whatever the pointer does) or, while unfocused, while the pointer is over it. The command
// panel's saved-command buttons; they carry an optional right-click menu.

#include <functional>
#include <optional>
#include <vector>

#include <wx/bitmap.h>
#include <wx/button.h>

namespace harbix::kit {

// A window that holds the selected command of a command panel; a right click on one of its
// mFocusButtons records the button's label there before the menu pops up.
class CommandSelection {
 public:
  virtual ~CommandSelection() = default;
  virtual void set_cmd_on_sel(const wxString& label) = 0;
};

class mFocusButton : public wxButton {
 public:
  using MenuHandler = std::function<void(wxCommandEvent&)>;

  mFocusButton(wxWindow* parent, const wxString& label, const wxSize& size = wxDefaultSize,
               const wxBitmap& bitmap = wxNullBitmap, std::optional<wxColour> bg_colour = std::nullopt);

  void SetPopupMenu(std::vector<wxString> menu_txt, MenuHandler method);

  static wxColour highlight() { return wxColour(225, 225, 225); }

  wxColour bg_colour;
  bool focus = false;
  std::vector<wxString> menu_txt;
  MenuHandler method;

 private:
  void on_right_down(wxMouseEvent& event);
};

}  // namespace harbix::kit
