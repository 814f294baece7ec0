#include "app/ui/update_prompt.h"

#include <wx/utils.h>

#include "app/utils.h"

namespace harbix::app::ui {

std::shared_ptr<ThreadHandle> start_update_check(const std::string& server,
                                                 std::function<void(std::function<void()>)> post) {
  if (server.empty()) return nullptr;
  return new_thread([server, post = std::move(post)] {
    auto offer = check_for_update(server);
    if (!offer) return;
    // From the update-check thread: the prompt belongs to the GUI thread.
    post([offer = *offer] { show_update_prompt(offer); });
  });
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
