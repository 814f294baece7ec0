#pragma once
// The instance inspector of the template and desktop pages: the desktop instances a page
// found, one shown at a time in seven read-only fields, and three actions on the chosen one
// (its VNC console in the browser, its libvirt XML, its QEMU log). The actions find the node
// that runs the instance and work there inside the VDI view's database guard, as a request of
// the panel on the remote-files engine (a worker, a deadline, the answer dropped once the
// panel is gone); the buttons stay disabled until its answer is back. GUI thread only.

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/choice.h>
#include <wx/panel.h>
#include <wx/textctrl.h>

#include "kit/gui_post.h"
#include "remote/requests.h"
#include "vdi/vdi_db.h"

class wxActivityIndicator;

namespace harbix::kit {
class mButton;
}
namespace harbix::ssh {
class sshClient;
}

namespace harbix::vdi::ui {

class vdi_instance_panel : public wxPanel {
 public:
  using Session = std::shared_ptr<ssh::sshClient>;

  // What the actions work with: the VDI view's connection pair and its guard, which runs an
  // action when the database check passes (any thread; it returns once the action ended or
  // was not run).
  struct Context {
    std::shared_ptr<vdi::vdi_db> db;
    Session conn;
    std::function<void(const std::function<void()>&)> guard;
  };

  explicit vdi_instance_panel(wxWindow* parent);

  // The actions do nothing until the view has given its pair and guard.
  void attach(Context context) { context_ = std::move(context); }

  void DeleteAllItems();
  // Appends the record; the first one is shown at once.
  void addRow(const InstInfo& inst_info);
  // Shows record `index` in the fields.
  void show(int index);

  // "查看桌面", "xml配置", "qemu日志" on the chosen instance.
  void on_console();
  void on_xml();
  void on_log();
  // True from a press until its answer has been shown.
  bool running() const { return requests_.busy(); }

  // Opens the console URL (already checked to be https with a host); the system's browser
  // unless a test puts a stand-in here. GUI thread.
  std::function<bool(const std::string& url)> open_browser;
  // A new, unconnected session for a node other than the console session's host; worker
  // thread. Tests may watch the sessions made here.
  std::function<Session(const std::string& address)> make_node_session;

  std::vector<InstInfo> instances;
  wxChoice* choice;
  std::array<wxTextCtrl*, 7> fields{};
  kit::mButton *bt_console, *bt_xml, *bt_log;
  wxActivityIndicator* ai;

 private:
  enum class Action { console, xml, log };
  struct Outcome;
  void start(Action action);
  static Outcome perform(const Context& context, const std::function<Session(const std::string&)>& make_session,
                         Action action, const std::string& uuid, bool docker, std::chrono::milliseconds timeout);
  void finish(const Outcome& outcome);
  void set_running(bool running);

  Context context_;
  kit::WindowLife life_;
  remote::PaneRequests requests_;  // after life_: closed first
};

}  // namespace harbix::vdi::ui
