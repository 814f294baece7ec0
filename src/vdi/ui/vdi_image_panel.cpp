#include "vdi/ui/vdi_image_panel.h"

#include <wx/sizer.h>
#include <wx/stattext.h>

#include "app/logging.h"
#include "app/utils.h"
#include "kit/dialogs.h"
#include "kit/look.h"
#include "kit/mListCtrl.h"
#include "kit/mPanel.h"
#include "vdi/catalogue.h"
#include "vdi/platform.h"
#include "vdi/ui/vdi_instance_panel.h"
#include "vdi/vdi_db.h"

namespace harbix::vdi::ui {

wxString template_type_text(std::int64_t type_code) {
  switch (type_code) {
    case 1:
      return wxString::FromUTF8("教学");
    case 2:
      return wxString::FromUTF8("个人");
    case 4:
      return wxString::FromUTF8("系统桌面");
    default:
      return wxString::Format("%lld", static_cast<long long>(type_code));
  }
}

namespace {

kit::mListCtrl* base_list(wxWindow* parent, wxBoxSizer* row, const char* caption) {
  auto* column = new wxBoxSizer(wxVERTICAL);
  auto* text = new wxStaticText(parent, wxID_ANY, wxString::FromUTF8(caption));
  text->SetForegroundColour(wxColour(128, 128, 128));
  text->SetFont(kit::program_font(10, false));
  column->Add(text, 0, wxBOTTOM, 3);
  // Editable in place so that a volume id can be copied; nothing is stored.
  auto* list = new kit::mListCtrl(parent, {wxString::FromUTF8("计算节点"), "UUID"}, wxDefaultSize, false, true);
  column->Add(list, 1, wxEXPAND);
  row->Add(column, 1, wxEXPAND);
  return list;
}

void fill_bases(kit::mListCtrl* list, const Rows& rows) {
  list->DeleteAllItems();
  list->data.clear();
  for (const Row& r : rows)
    list->addRow({wxString::FromUTF8(node_name_of_host_string(cell_text(r.at(0)))), wxString::FromUTF8(cell_text(r.at(1)))});
}

}  // namespace

vdi_image_panel::vdi_image_panel(wxWindow* parent, std::shared_ptr<vdi::vdi_db> db)
    : wxPanel(parent), vdi_db(std::move(db)) {
  SetBackgroundColour(kit::to_colour(app::globals.panel_bgcolor));
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  auto* templates = new kit::mPanel(this, wxString::FromUTF8("模板列表"));
  image_list = new kit::mListCtrl(templates, {"id", wxString::FromUTF8("模板名"), wxString::FromUTF8("类型"),
                                              wxString::FromUTF8("架构")},
                                  wxDefaultSize, false, false, true);
  for (auto [col, width] : {std::pair{0, 40}, {1, 120}, {2, 40}, {3, 40}}) image_list->SetColumnWidth(col, width);
  image_list->SetPopupMenu({wxString::FromUTF8("重置状态")}, [this](wxCommandEvent&) { on_reset_status(); });
  image_list->Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent& e) {
    e.Skip();
    CallAfter([this, row = e.GetIndex()] { on_select(row); });
  });
  templates->Add(image_list->search_ctrl, 0, wxEXPAND | wxALL, 3);
  templates->Add(image_list, 1, wxEXPAND);
  templates->SetMinSize(wxSize(260, -1));
  row->Add(templates, 0, wxEXPAND | wxALL, 5);

  auto* right = new wxBoxSizer(wxVERTICAL);
  inst = new vdi_instance_panel(this);
  right->Add(inst, 0, wxEXPAND);
  auto* bases = new kit::mPanel(this, wxString::FromUTF8("base文件信息"));
  auto* lists = new wxBoxSizer(wxHORIZONTAL);
  sys_list = base_list(bases, lists, "系统盘");
  lists->AddSpacer(10);
  data_list = base_list(bases, lists, "数据盘");
  bases->Add(lists, 1, wxEXPAND | wxALL, 5);
  right->Add(bases, 1, wxEXPAND | wxTOP, 5);
  row->Add(right, 1, wxEXPAND | wxALL, 5);
  SetSizer(row);
}

void vdi_image_panel::refresh() {
  image_list->DeleteAllItems();
  image_list->data.clear();
  const std::uint64_t ticket = refreshes_.next();
  ++busy_;
  app::new_thread([self = this, db = vdi_db, ticket, post = life_.poster()] {
    Rows rows;
    std::string error;
    try {
      rows = db->get_images();
    } catch (const std::exception& e) {
      error = e.what();
    }
    // From the refresh worker to the GUI thread; an outdated refresh shows nothing.
    post([self, ticket, rows = std::move(rows), error] {
      --self->busy_;
      if (!self->refreshes_.current(ticket)) return;
      if (!error.empty()) {
        kit::mMessageBox(wxString::FromUTF8(error));
        return;
      }
      for (const Row& r : rows) {
        const auto* code = std::get_if<std::int64_t>(&r.at(2));
        self->image_list->addRow({(long long)std::get<std::int64_t>(r.at(0)), wxString::FromUTF8(cell_text(r.at(1))),
                                  code ? template_type_text(*code) : wxString::FromUTF8(cell_text(r.at(2))),
                                  wxString::FromUTF8(cell_text(r.at(3)))});
      }
    });
  });
}

void vdi_image_panel::on_select(long row) {
  if (row < 0 || row >= image_list->GetItemCount()) return;
  long long id = 0;
  if (!image_list->GetItemText(row, 0).ToLongLong(&id)) return;
  inst->DeleteAllItems();
  const std::uint64_t ticket = selections_.next();
  ++busy_;
  app::new_thread([self = this, db = vdi_db, id, ticket, post = life_.poster()] {
    struct Found {
      bool none = false;
      std::optional<InstInfo> info;
      std::optional<Rows> sys, data;
      std::string error;
    } f;
    try {
      Rows ids = db->get_template_instance(id);
      if (ids.empty()) {
        f.none = true;
      } else {
        f.info = db->get_inst_info(cell_text(ids.front().at(0)));
        f.sys = db->get_base_from_imageID(f.info->system_image);
        f.data = f.info->data_image.empty() ? Rows{} : db->get_base_from_imageID(f.info->data_image);
      }
    } catch (const std::exception& e) {
      f.error = e.what();
    }
    // From the selection worker to the GUI thread; a later selection makes this one outdated.
    post([self, ticket, f] {
      --self->busy_;
      if (!self->selections_.current(ticket)) return;
      if (f.none) {
        kit::mMessageBox("error: no data");
        return;
      }
      if (f.info) self->inst->addRow(*f.info);
      if (f.sys) fill_bases(self->sys_list, *f.sys);
      if (f.data) fill_bases(self->data_list, *f.data);
      if (!f.error.empty()) kit::mMessageBox(wxString::FromUTF8(f.error));
    });
  });
}

void vdi_image_panel::on_reset_status() {
  const auto name = image_list->getItemData(1);
  if (!name) return;
  kit::mWarnDlg ask(wxString::FromUTF8("是否要重置数据库模板状态？"));
  if (ask.ShowModal() != wxID_OK) return;
  ++busy_;
  app::new_thread([self = this, db = vdi_db, name = std::string(name->utf8_str()), post = life_.poster()] {
    std::string error;
    try {
      app::logger()->info("数据库:{}", sql::reset_image_status);
      db->reset_image_status(name);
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

}  // namespace harbix::vdi::ui
