#include "app/ui/update_prompt.h"

#include <wx/utils.h>

#include "app/utils.h"

namespace harbix::app::ui {

std::shared_ptr<ThreadHandle> start_update_check(const std::string& server, Post post,
                                                 std::shared_ptr<Latest> checks) {
  return app::start_update_check(server, std::move(post), std::move(checks),
                                 [](const UpdateOffer& offer) { show_update_prompt(offer); });
}

bool show_update_prompt(const UpdateOffer& offer, const std::function<void(const wxString&)>& open) {
  const wxString url = wxString::FromUTF8(offer.download_url);
  kit::mWarnDlg dlg(wxString::FromUTF8("发现新版本"));
  dlg.SetExtendedMessage(wxString::FromUTF8("是否前往 ") + url + wxString::FromUTF8(" 下载最新版本？"));
  if (dlg.ShowModal() != wxID_OK) return false;
  if (open)
    open(url);
  else
    wxLaunchDefaultBrowser(url);
  return true;
}

}  // namespace harbix::app::ui
