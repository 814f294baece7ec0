#pragma once
// The saved session's edit dialog ("会话信息"): name, count, start address, port, user,
// password, login choice (password, key file and passphrase, or agent) and description. "新建"
// opens it with the first free name and the usual port and user, "编辑" with a session file's
// values. GUI thread only.

#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/textctrl.h>

#include "workspace/connect_info.h"

namespace harbix::kit {
class mButton;
}

namespace harbix::workspace::ui {

class create_connect : public wxDialog {
 public:
  // `values`: what the fields show (the name in `values.name`).
  create_connect(wxWindow* parent, const ConnectInfo& values);

  // The fields as typed; `name` holds the session name.
  ConnectInfo get_value() const;

  // The values a new session starts from.
  static ConnectInfo new_session(const std::string& free_name);

  wxTextCtrl *tc_name, *tc_count, *tc_host, *tc_port, *tc_user, *tc_password, *tc_desc;
  // The login choice (kAuthChoices), and for "私钥" the key file and its passphrase.
  wxChoice* ch_auth;
  wxTextCtrl *tc_key, *tc_passphrase;
  kit::mButton *bt_ok, *bt_cancel;
};

}  // namespace harbix::workspace::ui
