#include "vdi/ui/vdi_instance_panel.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include <wx/activityindicator.h>
#include <wx/clipbrd.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "app/globals.h"
#include "app/logging.h"
#include "app/utils.h"
#include "app/validate.h"
#include "editor/file_text.h"
#include "editor/ui/file_viewer.h"
#include "kit/dialogs.h"
#include "kit/look.h"
#include "kit/mButton.h"
#include "platform/process.h"
#include "ssh/channel.h"
#include "ssh/ssh_client.h"
#include "vdi/node_console.h"
#include "vdi/platform.h"

namespace harbix::vdi::ui {

// What a worker hands back to the GUI thread: an error text, or the console, or a file.
struct vdi_instance_panel::Outcome {
  std::string error;
  std::optional<VncConsole> vnc;
  std::string title, text;  // the viewer's title (the file's path) and the file
  int lex = 0;
};

vdi_instance_panel::vdi_instance_panel(wxWindow* parent)
    : wxPanel(parent), requests_(life_.poster(), [this](bool busy) { set_running(busy); }) {
  SetBackgroundColour(kit::to_colour(app::globals.panel_bgcolor));
  open_browser = [](const std::string& url) { return platform::open_url(url); };
  make_node_session = [](const std::string& address) { return std::make_shared<ssh::sshClient>(address); };
  auto* column = new wxBoxSizer(wxVERTICAL);
  auto* top = new wxBoxSizer(wxHORIZONTAL);
  auto* label = new wxStaticText(this, wxID_ANY, wxString::FromUTF8("桌面名："));
  label->SetFont(kit::program_font(10, false));
  top->Add(label, 0, wxALIGN_CENTER_VERTICAL);
  choice = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxSize(100, 25));
  top->Add(choice, 0, wxALIGN_CENTER_VERTICAL);
  top->AddSpacer(10);
  bt_console = new kit::mButton(this, wxString::FromUTF8("查看桌面"), "blue", wxSize(80, 25));
  bt_xml = new kit::mButton(this, wxString::FromUTF8("xml配置"), "blue", wxSize(80, 25));
  bt_log = new kit::mButton(this, wxString::FromUTF8("qemu日志"), "blue", wxSize(80, 25));
  for (auto* b : {bt_console, bt_xml, bt_log}) top->Add(b, 0, wxRIGHT, 5);
  ai = new wxActivityIndicator(this);
  ai->Hide();
  top->Add(ai, 0, wxALIGN_CENTER_VERTICAL);
  column->Add(top, 0, wxALL, 5);
  bt_console->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_console(); });
  bt_xml->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_xml(); });
  bt_log->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_log(); });

  auto* body = new wxPanel(this);
  body->SetBackgroundColour(*wxWHITE);
  auto* grid = new wxFlexGridSizer(2, 5, 10);
  grid->AddGrowableCol(1);
  const char* captions[] = {"名称", "UUID", "宿主机", "系统盘", "数据盘", "系统盘模板", "数据盘模板"};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    auto* caption = new wxStaticText(body, wxID_ANY, wxString::FromUTF8(captions[i]) + ":");
    caption->SetFont(kit::program_font(9, false));
    caption->SetForegroundColour(wxColour(80, 80, 80));
    grid->Add(caption, 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL);
    fields[i] = new wxTextCtrl(body, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_READONLY | wxBORDER_NONE);
    fields[i]->SetFont(kit::program_font(9, false));
    fields[i]->SetBackgroundColour(wxColour(245, 245, 245));
    grid->Add(fields[i], 1, wxEXPAND);
  }
  auto* body_sizer = new wxBoxSizer(wxVERTICAL);
  body_sizer->Add(grid, 1, wxEXPAND | wxALL, 5);
  body->SetSizer(body_sizer);
  column->Add(body, 0, wxEXPAND | wxALL, 5);
  SetSizer(column);
  choice->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { show(choice->GetSelection()); });
}

void vdi_instance_panel::DeleteAllItems() {
  instances.clear();
  choice->Clear();
  for (auto* f : fields) f->Clear();
}

void vdi_instance_panel::addRow(const InstInfo& inst_info) {
  instances.push_back(inst_info);
  choice->Append(wxString::FromUTF8(inst_info.name));
  if (instances.size() == 1) {
    choice->SetSelection(0);
    show(0);
  }
}

void vdi_instance_panel::show(int index) {
  if (index < 0 || std::size_t(index) >= instances.size()) return;
  const auto values = instances[std::size_t(index)].values();
  for (std::size_t i = 0; i < fields.size(); ++i) fields[i]->ChangeValue(wxString::FromUTF8(values[i]));
}

void vdi_instance_panel::on_console() { start(Action::console); }
void vdi_instance_panel::on_xml() { start(Action::xml); }
void vdi_instance_panel::on_log() { start(Action::log); }

void vdi_instance_panel::set_running(bool running) {
  for (auto* b : {bt_console, bt_xml, bt_log}) b->Enable(!running);
  if (running) {
    ai->Show();
    ai->Start();
  } else {
    ai->Stop();
    ai->Hide();
  }
  Layout();
}

void vdi_instance_panel::start(Action action) {
  const int at = choice->GetSelection();
  if (running() || at < 0 || std::size_t(at) >= instances.size() || !context_.guard) return;
  const std::string uuid = instances[std::size_t(at)].uuid;
  // The settings are read here, on the GUI thread that writes them.
  const bool docker = app::globals.is_docker;
  const std::chrono::milliseconds timeout(std::max(1, app::globals.timeout.load()) * 1000);
  requests_.run<Outcome>(
      // The job keeps to what it was given; the panel is reached only in the answer.
      [context = context_, make = make_node_session, action, uuid, docker, timeout](const remote::Context&) {
        // Without an outcome the guard did not run the action (it has told the user why), and
        // only the buttons come back.
        std::optional<Outcome> outcome;
        context.guard([&] { outcome = perform(context, make, action, uuid, docker, timeout); });
        return outcome.value_or(Outcome{});
      },
      [this](remote::Result<Outcome> outcome) {
        if (outcome) return finish(outcome.value());
        Outcome failed;
        failed.error = outcome.error();
        finish(failed);
      },
      {action == Action::console ? "查看桌面" : "cat " + uuid, remote::Span::long_});
}

vdi_instance_panel::Outcome vdi_instance_panel::perform(const Context& context,
                                                        const std::function<Session(const std::string&)>& make_session,
                                                        Action action, const std::string& uuid, bool docker,
                                                        std::chrono::milliseconds timeout) {
  Outcome out;
  Session node;
  bool opened_here = false;
  try {
    const InstanceNode where = locate_instance(
        *context.db, [&](const std::string& command) { return context.conn->server_recv(command); }, uuid);
    if (where.address == context.conn->host.get()) {
      node = context.conn;
    } else {
      node = make_session(where.address);
      opened_here = true;
      try {
        node->server_connect();
      } catch (const std::exception& e) {
        app::logger()->error("node login to {} failed: {}", where.address, e.what());
        node->close();
        out.error = "无法连接节点" + where.address;
        return out;
      }
    }
    if (action == Action::console) {
      std::shared_ptr<ssh::Channel> shell = node->channel.get();
      if (!shell) throw ReplyError("节点的会话没有终端: " + where.address);
      ShellIo io = shell_io(*shell);
      out.vnc = query_vnc_console(io, uuid, docker, timeout);
    } else {
      out.title = action == Action::xml ? libvirt_xml_path(where.domain_name) : qemu_log_path(where.domain_name);
      out.lex = action == Action::xml ? 2 : 1;
      out.text = node->server_recv(cat_command(out.title));
    }
  } catch (const std::exception& e) {
    app::logger()->error("instance action on {} failed: {}", uuid, e.what());
    out = Outcome{};
    out.error = e.what();
  }
  if (opened_here) node->close();
  return out;
}

void vdi_instance_panel::finish(const Outcome& outcome) {
  if (!outcome.error.empty()) {
    kit::mMessageBox(wxString::FromUTF8(outcome.error));
  } else if (outcome.vnc) {
    // The parser gives only an https URL with a host; checked once more right before it
    // leaves the program, as it came from a remote host.
    if (wxTheClipboard->Open()) {
      wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8(outcome.vnc->password)));
      wxTheClipboard->Flush();
      wxTheClipboard->Close();
    }
    kit::mMessageBox(wxString::FromUTF8("VNC密码：" + outcome.vnc->password + "，已复制到剪切板"));
    if (!app::is_https_url_with_host(outcome.vnc->url) || !open_browser(outcome.vnc->url))
      kit::mMessageBox(wxString::FromUTF8("无法打开桌面地址"));
  } else if (!outcome.title.empty()) {
    auto* viewer = new editor::ui::file_viewer(wxString::FromUTF8(outcome.title), outcome.lex);
    // A log of another encoding must not show as an empty viewer: UTF-8, else GBK, else repaired.
    viewer->stc->SetText(wxString::FromUTF8(editor::text_for_view(outcome.text)));
    viewer->Show();
  }
}

}  // namespace harbix::vdi::ui
