#pragma once
// The instance inspector of the template and desktop pages: the desktop instances a page
// found, one shown at a time in seven read-only fields. Its console, XML and log actions are
// not part of it yet (the buttons stay disabled). GUI thread only.

#include <array>
#include <vector>

#include <wx/choice.h>
#include <wx/panel.h>
#include <wx/textctrl.h>

#include "vdi/vdi_db.h"

namespace harbix::kit {
class mButton;
}

namespace harbix::vdi::ui {

class vdi_instance_panel : public wxPanel {
 public:
  explicit vdi_instance_panel(wxWindow* parent);

  void DeleteAllItems();
  // Appends the record; the first one is shown at once.
  void addRow(const InstInfo& inst_info);
  // Shows record `index` in the fields.
  void show(int index);

  std::vector<InstInfo> instances;
  wxChoice* choice;
  std::array<wxTextCtrl*, 7> fields{};
  kit::mButton *bt_console, *bt_xml, *bt_log;
};

}  // namespace harbix::vdi::ui
