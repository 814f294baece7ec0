#pragma once
// The pulsing wait box shown while one IPMI command runs: not modal, on top, shown as soon as
// it is built. Close() ends it. GUI thread only.

#include <wx/dialog.h>
#include <wx/timer.h>

class wxGauge;

namespace harbix::monitor::ui {

class LoadingDialog : public wxDialog {
 public:
  explicit LoadingDialog(wxWindow* parent, const wxString& loading_label = wxString::FromUTF8("加载中..."));
  ~LoadingDialog() override;
  // Stops the pulse and destroys the box (hides wxWindow::Close on purpose: a wait box has
  // nothing to ask before it goes).
  void Close();

  wxGauge* gauge = nullptr;

 private:
  wxTimer timer_;
};

}  // namespace harbix::monitor::ui
