#pragma once
// The storage speed test's settings: the folder on the node's storage mount that takes the
// temporary file, and the file's size. "确定" closes it only with values the test accepts.
// GUI thread only.

#include <cstdint>
#include <optional>
#include <string>

#include <wx/dialog.h>

class wxTextCtrl;

namespace harbix::kit {
class mButton;
}

namespace harbix::vdi::ui {

struct SpeedTestSettings {
  std::string folder;
  std::uint64_t mib = 0;
};

class check_speed_dlg : public wxDialog {
 public:
  explicit check_speed_dlg(wxWindow* parent);

  // The values as typed, when the test accepts them.
  std::optional<SpeedTestSettings> settings() const;
  void on_ok();

  wxTextCtrl* tc_folder;
  wxTextCtrl* tc_size;
  kit::mButton* bt_ok;
  kit::mButton* bt_cancel;
};

}  // namespace harbix::vdi::ui
