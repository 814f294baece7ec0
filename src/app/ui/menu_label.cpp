#include "app/ui/menu_label.h"

#include <wx/menu.h>

namespace harbix::app::ui {

wxString getLabelFromEVT(const wxCommandEvent& event) {
  auto* menu = dynamic_cast<wxMenu*>(event.GetEventObject());
  if (!menu) return {};
  wxMenuItem* item = menu->FindItem(event.GetId());
  return item ? item->GetItemLabelText() : wxString();
}

}  // namespace harbix::app::ui
