#pragma once
// The small dialogs of the pages: a subnet's new mask, and a scene's classroom. Modal, on the
// GUI thread; the caller reads `mask` or `choice` after an OK.

#include <vector>

#include <wx/dialog.h>

namespace harbix::kit {
class mChoice;
class mInput;
}  // namespace harbix::kit

namespace harbix::vdi::ui {

class vdi_chSubnet : public wxDialog {
 public:
  explicit vdi_chSubnet(const wxString& name);
  kit::mInput* mask;
};

class vdi_chClass : public wxDialog {
 public:
  vdi_chClass(const wxString& label, const std::vector<wxString>& pools);
  kit::mChoice* choice;
};

}  // namespace harbix::vdi::ui
