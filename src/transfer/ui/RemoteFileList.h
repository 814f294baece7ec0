#pragma once
// The transfer window's right pane: one session's host over the window's browsing SFTP
// session. Every remote action (listing, change of folder, new entries, rename, delete,
// permissions, reading a file for the editor, and the opening of a session) is a request of
// the pane's own: it runs on a worker under a deadline, a newer one supersedes it, and while
// one is in flight the pane shows its activity indicator and holds its buttons, the rows stay
// usable. GUI thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/activityindicator.h>

#include "kit/gui_post.h"
#include "remote/requests.h"
#include "remote/sftp_listing.h"
#include "transfer/ui/FileList.h"

namespace harbix::ssh {
class Sftp;
class sshClient;
}  // namespace harbix::ssh

namespace harbix::transfer::ui {

class RemoteFileList : public FileList {
 public:
  using Session = std::shared_ptr<ssh::sshClient>;

  RemoteFileList(wxWindow* parent, SFTPFrame* frame);
  void RefreshList() override;
  // The same after the window's own work (a drop, a task that changed the folder): a failure
  // is logged, not put to the engineer, who asked for nothing; a request in flight is left alone.
  void relist();
  void open_row(long row) override;
  std::vector<std::string> selected_paths() const override;
  // The session's home folder ("pwd"), then listed.
  void InitList();
  // Changes the browsing session's folder to `path` and lists it; a failure is shown in an
  // error dialog and changes nothing.
  void changedir(const std::string& path);
  std::string joined(const std::string& name) const;
  void show_menu(long row) override;
  void on_menu_item(const wxString& item);
  void rename_to(long row, const wxString& label) override;
  void new_entry(bool folder);
  void delete_selection(bool ask = true) override;
  void change_mode(long row);
  // "编辑": the whole file read on a worker, then the editor window opened with it.
  void edit(const std::string& path);

  // The remote side goes to `session`: a new browsing SFTP session is opened on it (after a
  // liveness test when `check_alive`), handed to the window, and its home folder listed. A
  // failure goes to `failed` with its text (the pane's last listing stays).
  void start_session(const Session& session, bool check_alive, std::function<void(const std::string&)> failed);

  // A request in flight (the indicator turns, the buttons are held).
  bool busy() const { return requests_.busy(); }
  // A session is being opened: actions that need it wait quietly rather than say "连接异常".
  bool opening() const { return opening_; }
  // The rows of a listing; the pane's folder becomes the listing's.
  void show_listing(const remote::SftpListing& listing);

  wxActivityIndicator* activity = nullptr;

 private:
  void set_busy(bool busy);
  void list(bool quiet);
  // The browsing session and the session it belongs to, or null after the error dialog
  // "连接异常" (the window has none).
  std::shared_ptr<ssh::Sftp> browsing() const;

  bool opening_ = false;
  kit::WindowLife life_;
  remote::PaneRequests requests_;  // after life_: closed before the pane's posts are cut
};

}  // namespace harbix::transfer::ui
