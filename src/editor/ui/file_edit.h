#pragma once
// The editor window for a text file of a remote host: saving writes the file back in its own
// encoding and line endings to the same path through a temporary copy under data/tmp, and
// replaces the remote file only once the whole text has arrived. A changed text asks before
// the window closes. GUI thread only; the window waits for the upload (which runs on a
// thread of its own) like every SFTP look-up of the file lists that open it, but never longer
// than the session's time limit without progress.

#include <functional>
#include <memory>
#include <string>

#include <wx/frame.h>

#include "editor/file_text.h"
#include "editor/ui/stc_search.h"
#include "kit/mSTC.h"

namespace harbix::ssh {
class sshClient;
}

namespace harbix::editor::ui {

class file_edit : public wxFrame {
 public:
  enum MenuId { ID_SAVE = 101, ID_QUIT = 102, ID_FIND = 103, ID_REPLACE = 104 };

  // `refresh_dir`: the owner lists its folder again after every save. `txt` is a new file's
  // text (UTF-8 when saved); a file of the host is opened with open_remote.
  file_edit(wxWindow* parent, const std::string& path, std::shared_ptr<ssh::sshClient> conn, const wxString& txt,
            const wxString& title, std::function<void()> refresh_dir = {});

  // Every way of opening a host's file in the editor comes here: `file` and `cat` on the
  // session, then the bytes decoded. A binary file is refused with "不支持的文件类型"; one that
  // no encoding reads back byte for byte opens read-only with "不支持的编码" in its status bar.
  // The editor is shown and returned (nullptr when refused or when the file could not be read;
  // the message dialog said why). GUI thread; the commands block it, as the file lists' do.
  static file_edit* open_remote(wxWindow* parent, const std::shared_ptr<ssh::sshClient>& conn, const std::string& path,
                                std::function<void()> refresh_dir = {});

  // Puts a file's decoded text into the editor: its encoding and line endings are what a save
  // writes back.
  void load(const FileText& file);
  void save();
  bool read_only() const { return read_only_; }
  TextEncoding encoding() const { return encoding_; }

  kit::mSTC* stc;
  std::string path;
  std::shared_ptr<ssh::sshClient> conn;

 private:
  void on_close(wxCloseEvent& event);

  std::function<void()> refresh_dir_;
  std::unique_ptr<FindController> find_;
  TextEncoding encoding_ = TextEncoding::utf8;
  bool read_only_ = false;
};

}  // namespace harbix::editor::ui
