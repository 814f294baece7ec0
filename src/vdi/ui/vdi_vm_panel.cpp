#include "vdi/ui/vdi_vm_panel.h"

#include <wx/sizer.h>

#include "app/globals.h"
#include "app/logging.h"
#include "app/utils.h"
#include "kit/dialogs.h"
#include "kit/look.h"
#include "kit/mChoice.h"
#include "kit/mLine.h"
#include "kit/mPanel.h"
#include "kit/mRadio.h"
#include "vdi/ui/vdi_chSubnet.h"
#include "vdi/ui/vdi_instance_panel.h"
#include "vdi/ui/virtual_list.h"
#include "vdi/vdi_db.h"

namespace harbix::vdi::ui {

namespace {

// On the refresh worker: the texts the list shows, made before the rows reach the window.
ListRows list_rows(const Rows& rows, std::size_t columns) {
  ListRows out(columns);
  out.reserve(rows.size(), rows.size() * 24);
  std::vector<std::string> texts;
  std::vector<std::string_view> views;
  for (const Row& r : rows) {
    texts.clear();
    views.clear();
    for (const Cell& c : r) texts.push_back(cell_text(c));
    for (const std::string& t : texts) views.push_back(t);
    out.add(views);
  }
  return out;
}

}  // namespace

vdi_vm_panel::vdi_vm_panel(wxWindow* parent, std::shared_ptr<vdi::vdi_db> db)
    : wxPanel(parent), vdi_db(std::move(db)) {
  SetBackgroundColour(kit::to_colour(app::globals.panel_bgcolor));
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  auto* left = new wxBoxSizer(wxVERTICAL);
  radio = new kit::mRadio(this, {wxString::FromUTF8("个人"), wxString::FromUTF8("教学")}, std::nullopt, wxDefaultSize,
                          9, [this] { refresh(); });
  left->Add(radio, 0, wxEXPAND | wxALL, 3);
  auto* line = new kit::mLine(this, wxHORIZONTAL, wxColour(120, 120, 120));
  line->SetMinSize(wxSize(-1, 1));
  left->Add(line, 0, wxEXPAND);
  list_panel = new kit::mPanel(this, wxString::FromUTF8("用户列表"));
  // Several users at once for a password reset; one scene at a time.
  user_list = new virtual_list(list_panel, {"id", wxString::FromUTF8("用户名"), wxString::FromUTF8("姓名")});
  user_list->SetColumnWidth(0, 40);
  user_list->SetColumnWidth(1, 80);
  user_list->SetPopupMenu({wxString::FromUTF8("重置密码")}, [this](wxCommandEvent&) { on_reset_password(); });
  scene_list = new virtual_list(list_panel, {"id", wxString::FromUTF8("场景"), wxString::FromUTF8("教室")});
  scene_list->SetSingleStyle(wxLC_SINGLE_SEL);
  scene_list->SetColumnWidth(0, 50);
  scene_list->SetColumnWidth(1, 120);
  scene_list->SetPopupMenu({wxString::FromUTF8("修改教室")}, [this](wxCommandEvent&) { on_change_class(); });
  for (auto* list : {user_list, scene_list}) {
    list_panel->Add(list->search_ctrl, 0, wxEXPAND | wxALL, 3);
    list_panel->Add(list, 1, wxEXPAND);
    list->Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent& e) {
      e.Skip();
      CallAfter([this, at = e.GetIndex()] { on_select(at); });
    });
  }
  list_panel->SetMinSize(wxSize(260, -1));
  left->Add(list_panel, 1, wxEXPAND | wxTOP, 3);
  row->Add(left, 0, wxEXPAND | wxALL, 5);
  inst = new vdi_instance_panel(this);
  row->Add(inst, 1, wxEXPAND | wxALL, 5);
  SetSizer(row);
  show_lists(false, false);
  radio->SetFocus(0);  // arms the choice callback
}

bool vdi_vm_panel::personal() const { return radio->focus == wxString::FromUTF8("个人"); }

void vdi_vm_panel::show_lists(bool users, bool scenes) {
  user_list->Show(users);
  user_list->search_ctrl->Show(users);
  scene_list->Show(scenes);
  scene_list->search_ctrl->Show(scenes);
  list_panel->Layout();
}

void vdi_vm_panel::refresh() {
  show_lists(false, false);
  for (auto* list : {user_list, scene_list}) list->clear();
  inst->DeleteAllItems();
  refreshes_.next();  // outdates a refresh under way
  if (radio->focus.empty()) return;  // neither picked yet: no list at all
  const bool users = personal();
  list_panel->title->SetLabel(wxString::FromUTF8(users ? "用户列表" : "场景列表"));
  show_lists(users, !users);
  fill(users ? user_list : scene_list, users);
}

void vdi_vm_panel::fill(virtual_list* list, bool users) {
  const std::uint64_t ticket = refreshes_.next();
  ++busy_;
  app::new_thread([self = this, db = vdi_db, ticket, users, list, columns = std::size_t(list->GetColumnCount()),
                   post = life_.poster()] {
    ListRows rows;
    std::string error;
    try {
      rows = list_rows(users ? db->get_personal_users() : db->get_teaching_scenes(), columns);
    } catch (const std::exception& e) {
      error = e.what();
    }
    // From the refresh worker to the GUI thread; an outdated refresh shows nothing.
    post([self, ticket, users, list, rows = std::move(rows), error]() mutable {
      --self->busy_;
      if (!self->refreshes_.current(ticket)) return;
      if (!error.empty()) {
        if (users)
          kit::mErrorDlg(wxString::FromUTF8(error));
        else
          kit::mMessageBox(wxString::FromUTF8(error));
        return;
      }
      list->set_rows(std::move(rows));
    });
  });
}

void vdi_vm_panel::on_select(long at) {
  const bool users = personal();
  virtual_list* list = users ? user_list : scene_list;
  if (at < 0 || at >= list->GetItemCount()) return;
  long long id = 0;
  if (!list->GetItemText(at, 0).ToLongLong(&id)) return;
  inst->DeleteAllItems();
  const std::uint64_t ticket = selections_.next();
  ++busy_;
  app::new_thread([self = this, db = vdi_db, id, users, ticket, post = life_.poster()] {
    std::vector<InstInfo> found;
    std::string error;
    try {
      for (const Row& r : users ? db->get_inst_UUID_from_userID(id) : db->get_scene_instances(id))
        found.push_back(db->get_inst_info(cell_text(r.at(0))));
    } catch (const std::exception& e) {
      error = e.what();
    }
    // From the selection worker to the GUI thread; a later selection makes this one outdated.
    post([self, ticket, found = std::move(found), error] {
      --self->busy_;
      if (!self->selections_.current(ticket)) return;
      for (const InstInfo& i : found) self->inst->addRow(i);
      if (!error.empty()) kit::mMessageBox(wxString::FromUTF8(error));
    });
  });
}

void vdi_vm_panel::on_reset_password() {
  std::vector<std::string> names;
  for (long i = user_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); i >= 0;
       i = user_list->GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
    names.emplace_back(user_list->GetItemText(i, 1).utf8_str());
  if (names.empty()) {
    kit::mMessageBox(wxString::FromUTF8("请先选择要重置密码的用户！"));
    return;
  }
  const std::string password = app::globals.reset_pwd, hash = app::globals.reset_pwd_hash;
  if (password.empty() || hash.empty()) {
    kit::mMessageBox(wxString::FromUTF8("未配置重置密码，请先在设置中填写重置密码"));
    return;
  }
  // Before the question: a consent given to a reset that cannot be sent would be wasted.
  if (!is_reset_hash(hash)) {
    kit::mMessageBox(wxString::FromUTF8("重置密码哈希须为32位小写十六进制字符，请先在设置中修改"));
    return;
  }
  kit::mWarnDlg ask(wxString::Format(wxString::FromUTF8("是否要将选中的 %d 个用户密码重置为"), int(names.size())) +
                    wxString::FromUTF8(password) + "?");
  if (ask.ShowModal() != wxID_OK) return;
  ++busy_;
  app::new_thread([self = this, db = vdi_db, names, hash, post = life_.poster()] {
    std::string error;
    try {
      db->reset_user_password(names, hash);
    } catch (const std::exception& e) {
      error = e.what();
    }
    // From the write worker to the GUI thread.
    post([self, error] {
      --self->busy_;
      kit::mMessageBox(error.empty() ? wxString::FromUTF8("重置成功！") : wxString::FromUTF8(error));
    });
  });
}

void vdi_vm_panel::on_change_class() {
  const auto scene = scene_list->getItemData(1);
  if (!scene) return;
  ++busy_;
  app::new_thread([self = this, db = vdi_db, scene = std::string(scene->utf8_str()), post = life_.poster()] {
    Rows pools;
    std::string error;
    try {
      pools = db->get_pool_names();
    } catch (const std::exception& e) {
      error = e.what();
    }
    // From the read worker to the GUI thread: the dialog, then the write on a worker again.
    post([self, db, scene, pools = std::move(pools), error, post] {
      --self->busy_;
      if (!error.empty()) {
        kit::mMessageBox(wxString::FromUTF8(error));
        return;
      }
      std::vector<wxString> names;
      for (const Row& r : pools) names.push_back(wxString::FromUTF8(cell_text(r.at(0))));
      auto* dlg = new vdi_chClass(wxString::FromUTF8(scene), names);
      const bool ok = dlg->ShowModal() == wxID_OK;
      const std::string pool(dlg->choice->GetStringSelection().utf8_str());
      dlg->Destroy();
      if (!ok) return;
      ++self->busy_;
      app::new_thread([self, db, scene, pool, post] {
        std::string failure;
        try {
          db->set_scene_pool(scene, pool);
        } catch (const std::exception& e) {
          failure = e.what();
        }
        // From the write worker to the GUI thread.
        post([self, failure] {
          --self->busy_;
          kit::mMessageBox(failure.empty() ? wxString::FromUTF8("修改成功！") : wxString::FromUTF8(failure));
        });
      });
    });
  });
}

}  // namespace harbix::vdi::ui
