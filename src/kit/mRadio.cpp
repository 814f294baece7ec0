#include "kit/mRadio.h"

#include "kit/look.h"

namespace harbix::kit {

mRadio::mRadio(wxWindow* parent, const std::vector<wxString>& label_list, std::optional<wxColour> bgcolor,
               const wxSize& size, int font_size, std::function<void()> callback)
    : wxBoxSizer(wxHORIZONTAL), method(std::move(callback)) {
  for (std::size_t i = 0; i < label_list.size(); ++i) {
    auto* radio = new wxRadioButton(parent, int(i), label_list[i], wxDefaultPosition, size, i == 0 ? wxRB_GROUP : 0);
    radio->SetFont(program_font(font_size));
    if (bgcolor) radio->SetBackgroundColour(*bgcolor);
    radio->Bind(wxEVT_RADIOBUTTON, [this, radio](wxCommandEvent&) {
      focus = radio->GetLabel();
      if (method && !firstSet) method();
    });
    Add(radio, 1, wxALIGN_CENTER_VERTICAL);
    radios.push_back(radio);
  }
}

void mRadio::SetFocus(int index) {
  radios.at(std::size_t(index))->SetFocus();
  firstSet = false;
}

}  // namespace harbix::kit
