#pragma once
// The editor window for a text file of a remote host: saving writes the file back in its own
// encoding and line endings to the same path through a temporary copy under data/tmp, and
// replaces the remote file only once the whole text has arrived. A changed text asks before
// the window closes. GUI thread only; the read that opens it and every save run as requests
// on workers (the opening pane's, and the editor's own), so the window never waits for the
// host.

#include <functional>
#include <memory>
#include <string>

#include <wx/frame.h>

#include "editor/file_text.h"
#include "editor/ui/stc_search.h"
#include "kit/gui_post.h"
#include "kit/mSTC.h"
#include "remote/requests.h"

namespace harbix::ssh {
class sshClient;
}
namespace harbix::remote {
struct EditorFile;
}

namespace harbix::editor::ui {

class file_edit : public wxFrame {
 public:
  enum MenuId { ID_SAVE = 101, ID_QUIT = 102, ID_FIND = 103, ID_REPLACE = 104 };

  // `refresh_dir`: the owner lists its folder again after every save. `txt` is a new file's
  // text (UTF-8 when saved); a file of the host is opened with open_remote.
  file_edit(wxWindow* parent, const std::string& path, std::shared_ptr<ssh::sshClient> conn, const wxString& txt,
            const wxString& title, std::function<void()> refresh_dir = {});

  using Session = std::shared_ptr<ssh::sshClient>;

  // Every way of opening a host's file in the editor comes here: `file`, `cat` and a byte
  // count on the session, as a request of the opening pane's `requests` (the pane shows it
  // busy meanwhile, and a newer request of the pane supersedes it), then open_read. A failed
  // read shows its error. `opened` gets the shown editor. GUI thread.
  static void open_remote(wxWindow* parent, const Session& conn, const std::string& path,
                          remote::PaneRequests& requests, std::function<void()> refresh_dir = {},
                          std::function<void(file_edit*)> opened = {});
  // The editor on what remote::read_for_editor read: a binary file is refused with
  // "不支持的文件类型"; one that no encoding reads back byte for byte opens read-only with
  // "不支持的编码" in its status bar. The editor is shown and returned (nullptr when refused;
  // the message said why).
  static file_edit* open_read(wxWindow* parent, const Session& conn, const std::string& path,
                              const remote::EditorFile& file, std::function<void()> refresh_dir = {});

  // Puts a file's decoded text into the editor: its encoding and line endings are what a save
  // writes back.
  void load(const FileText& file);
  // Starts the upload of the text (one at a time: "保存" is held while one runs); the status bar
  // says "正在保存..." until it answers, and the owner lists its folder again.
  void save();
  bool saving() const { return requests_.busy(); }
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
  kit::WindowLife life_;
  remote::PaneRequests requests_;
};

}  // namespace harbix::editor::ui
