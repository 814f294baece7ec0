#pragma once
// The editor window for a text file of a remote host: saving uploads it back to the same
// path through a temporary copy under data/tmp, and replaces the remote file only once the
// whole text has arrived. GUI thread only; the window waits for the upload (which runs on a
// thread of its own) like every SFTP look-up of the file lists that open it, but never longer
// than the session's time limit without progress.

#include <functional>
#include <memory>
#include <string>

#include <wx/frame.h>

#include "kit/mSTC.h"
#include "workspace/ui/stc_search.h"

namespace harbix::ssh {
class sshClient;
}

namespace harbix::workspace::ui {

class file_edit : public wxFrame {
 public:
  enum MenuId { ID_SAVE = 101, ID_QUIT = 102, ID_FIND = 103, ID_REPLACE = 104 };

  // `refresh_dir`: the owner lists its folder again after every save.
  file_edit(wxWindow* parent, const std::string& path, std::shared_ptr<ssh::sshClient> conn, const wxString& txt,
            const wxString& title, std::function<void()> refresh_dir = {});

  void save();

  kit::mSTC* stc;
  std::string path;
  std::shared_ptr<ssh::sshClient> conn;

 private:
  std::function<void()> refresh_dir_;
  std::unique_ptr<FindController> find_;
};

}  // namespace harbix::workspace::ui
