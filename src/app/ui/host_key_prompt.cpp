#include "app/ui/host_key_prompt.h"

#include <map>
#include <memory>
#include <thread>

#include <wx/app.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/weakref.h>

#include "app/globals.h"
#include "kit/gui_post.h"
#include "kit/mButton.h"
#include "platform/folders.h"
#include "ssh/known_hosts.h"

namespace harbix::app::ui {
namespace {

wxString u8(const std::string& s) { return wxString::FromUTF8(s.data(), s.size()); }

// GUI thread only.
std::map<std::uint64_t, wxWeakRef<HostKeyDialog>>& shown() {
  static std::map<std::uint64_t, wxWeakRef<HostKeyDialog>> dialogs;
  return dialogs;
}

wxStaticText* text(wxWindow* parent, const std::string& s, int wrap = 700) {
  auto* t = new wxStaticText(parent, wxID_ANY, u8(s));
  t->Wrap(wrap);
  return t;
}

std::shared_ptr<ssh::HostKeyQuestions> program_questions() {
  static auto questions = std::make_shared<ssh::HostKeyQuestions>();
  return questions;
}

}  // namespace

void HostKeyPrompt::ask(std::uint64_t id, const ssh::HostKeyQuestion& question,
                        std::function<void(ssh::HostKeyAnswer)> answer) {
  // From the asking login's worker thread: the dialog is made on the GUI thread.
  const bool posted = kit::GuiQueue::post([id, question, answer] {
    auto* top = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
    auto* dlg = new HostKeyDialog(top, id, question, answer);
    dlg->Show();
    dlg->Raise();
  });
  if (!posted) answer(ssh::HostKeyAnswer::cancel);  // the program is ending
}

void HostKeyPrompt::withdraw(std::uint64_t id) {
  // From the worker that gave up waiting.
  kit::GuiQueue::post([id] {
    if (HostKeyDialog* dlg = HostKeyDialog::showing(id)) dlg->withdraw();
  });
}

HostKeyDialog::HostKeyDialog(wxWindow* parent, std::uint64_t id, const ssh::HostKeyQuestion& q,
                             std::function<void(ssh::HostKeyAnswer)> answer)
    : wxDialog(parent, wxID_ANY,
               u8(q.kind == ssh::HostKeyQuestion::Kind::changed ? "警告：主机密钥已改变" : "确认主机密钥"),
               wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, "host_key_question"),
      id_(id),
      answer_(std::move(answer)) {
  SetBackgroundColour(wxColour(245, 245, 245));
  shown()[id_] = this;
  auto* column = new wxBoxSizer(wxVERTICAL);
  const bool changed = q.kind == ssh::HostKeyQuestion::Kind::changed;
  if (changed) {
    const ssh::HostKey& k = q.keys.at(0);
    const std::string name = ssh::known_hosts_name(k.host, k.port);
    column->Add(text(this, "主机 " + name +
                               " 提供的主机密钥与已记录的不同！可能有人正在冒充该主机（中间人攻击），"
                               "也可能该主机确实更换了密钥。连接已被拒绝，没有向它发送任何密码。"),
                0, wxALL, 10);
    column->Add(text(this, "已记录的密钥：" + q.known_type + " " + q.known_sha256), 0, wxLEFT | wxRIGHT, 10);
    column->Add(text(this, "主机提供的密钥：" + k.type + " " + k.sha256), 0, wxLEFT | wxRIGHT | wxTOP, 10);
    column->Add(text(this, "只有确认该主机确实更换了密钥时，才选择“替换”：新密钥将取代已记录的密钥。"), 0, wxALL, 10);
  } else {
    column->Add(text(this, q.keys.size() > 1 ? "以下主机的密钥尚未记录，无法确认它们的身份："
                                             : "该主机的密钥尚未记录，无法确认它的身份："),
                0, wxALL, 10);
    auto* list = new wxListView(this, wxID_ANY, wxDefaultPosition, wxSize(720, 150), wxLC_REPORT | wxLC_SINGLE_SEL);
    list->SetName("host_keys");
    list->AppendColumn(u8("主机"), wxLIST_FORMAT_LEFT, 140);
    list->AppendColumn(u8("密钥类型"), wxLIST_FORMAT_LEFT, 130);
    list->AppendColumn(u8("SHA256 指纹"), wxLIST_FORMAT_LEFT, 440);
    for (const ssh::HostKey& k : q.keys) {
      const long row = list->InsertItem(list->GetItemCount(), u8(ssh::known_hosts_name(k.host, k.port)));
      list->SetItem(row, 1, u8(k.type));
      list->SetItem(row, 2, u8(k.sha256));
    }
    column->Add(list, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);
    if (q.other_types_known) column->Add(text(this, "注意：已记录了该主机其他类型的密钥。"), 0, wxALL, 10);
    column->Add(text(this, "“信任并记住”把密钥写入 known_hosts，以后不再询问；“仅此一次”只在本次运行中接受。"), 0,
                wxALL, 10);
  }
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->AddStretchSpacer();
  if (changed) {
    add_button(row, "替换", "blue", "replace", ssh::HostKeyAnswer::replace);
  } else {
    add_button(row, "信任并记住", "deepgreen", "trust", ssh::HostKeyAnswer::trust);
    add_button(row, "仅此一次", "blue", "once", ssh::HostKeyAnswer::once);
  }
  add_button(row, "取消", "red", "cancel", ssh::HostKeyAnswer::cancel);
  column->Add(row, 0, wxEXPAND | wxALL, 10);
  SetSizerAndFit(column);
  CentreOnScreen();
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { finish(ssh::HostKeyAnswer::cancel); });
  SetEscapeId(wxID_NONE);
}

HostKeyDialog::~HostKeyDialog() {
  shown().erase(id_);
  if (answer_) std::exchange(answer_, nullptr)(ssh::HostKeyAnswer::cancel);
}

HostKeyDialog* HostKeyDialog::showing(std::uint64_t id) {
  auto it = shown().find(id);
  return it == shown().end() ? nullptr : it->second.get();
}

void HostKeyDialog::add_button(wxSizer* row, const char* label, const char* colour, const char* name,
                               ssh::HostKeyAnswer answer) {
  auto* b = new kit::mButton(this, u8(label), colour, wxSize(-1, 28));
  b->SetName(name);
  b->Bind(wxEVT_BUTTON, [this, answer](wxCommandEvent&) { finish(answer); });
  row->Add(b, 0, wxLEFT, 8);
}

void HostKeyDialog::finish(ssh::HostKeyAnswer answer) {
  if (auto a = std::exchange(answer_, nullptr)) a(answer);
  shown().erase(id_);
  Destroy();
}

void HostKeyDialog::withdraw() {
  answer_ = nullptr;
  shown().erase(id_);
  Destroy();
}

void install_host_key_checking() {
  ssh::KnownHostsPolicy::Options o;
  o.file = platform::data_folder() / "known_hosts";
  o.mode = [] { return ssh::parse_host_key_mode(globals.host_key_checking.get()).value_or(ssh::HostKeyMode::ask); };
  o.questions = program_questions();
  o.questions->set_asker(std::make_shared<HostKeyPrompt>(), std::this_thread::get_id());
  ssh::install_program_host_keys(std::make_shared<ssh::KnownHostsPolicy>(std::move(o)));
}

void stop_host_key_questions() { program_questions()->set_asker(nullptr); }

}  // namespace harbix::app::ui
