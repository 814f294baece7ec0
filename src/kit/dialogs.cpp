#include "kit/dialogs.h"

namespace harbix::kit {
namespace {
void show_and_destroy(const wxString& message, const wxString& title, long icon) {
  auto* dialog = new wxGenericMessageDialog(nullptr, message, title, wxOK | icon);
  dialog->ShowModal();
  dialog->Destroy();
}
}  // namespace

mMessageBox::mMessageBox(const wxString& message, const wxString& title) {
  show_and_destroy(message, title, wxICON_INFORMATION);
}

mErrorDlg::mErrorDlg(const wxString& message, const wxString& title) { show_and_destroy(message, title, wxICON_ERROR); }

mWarnDlg::mWarnDlg(const wxString& message, const wxString& title)
    : wxGenericMessageDialog(nullptr, message, title, wxOK | wxCANCEL | wxICON_WARNING) {}

}  // namespace harbix::kit
