#pragma once
// The three stock message dialogs, on the toolkit's generic (owner-drawn) message dialog and
// without a parent window. mMessageBox and mErrorDlg show themselves: constructing one blocks
// until the user closes it. mWarnDlg is shown by its caller; wxID_OK means consent.

#include <wx/generic/msgdlgg.h>

namespace harbix::kit {

class mMessageBox {
 public:
  explicit mMessageBox(const wxString& message = "", const wxString& title = wxString::FromUTF8("信息"));
};

class mErrorDlg {
 public:
  explicit mErrorDlg(const wxString& message = "", const wxString& title = wxString::FromUTF8("错误"));
};

class mWarnDlg : public wxGenericMessageDialog {
 public:
  explicit mWarnDlg(const wxString& message = "", const wxString& title = wxString::FromUTF8("注意"));
};

}  // namespace harbix::kit
