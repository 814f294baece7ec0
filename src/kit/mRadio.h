#pragma once
// A row of radio buttons, one per label with ids 0, 1, 2, ..., that remembers the label the
// user picked last. The callback runs on picks only once the row is armed by SetFocus.
// The row is a layout (box sizer): the owner adds it to its own layout.

#include <functional>
#include <optional>
#include <vector>

#include <wx/radiobut.h>
#include <wx/sizer.h>

namespace harbix::kit {

class mRadio : public wxBoxSizer {
 public:
  mRadio(wxWindow* parent, const std::vector<wxString>& label_list, std::optional<wxColour> bgcolor = std::nullopt,
         const wxSize& size = wxDefaultSize, int font_size = 12, std::function<void()> method = {});

  // Gives the keyboard focus to radio `index` and arms the callback.
  void SetFocus(int index);

  std::vector<wxRadioButton*> radios;
  wxString focus;
  std::function<void()> method;
  bool firstSet = true;
};

}  // namespace harbix::kit
