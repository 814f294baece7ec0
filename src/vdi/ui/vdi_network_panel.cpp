#include "vdi/ui/vdi_network_panel.h"

#include <wx/sizer.h>
#include <wx/statbox.h>

#include "app/logging.h"
#include "app/utils.h"
#include "kit/dialogs.h"
#include "kit/look.h"
#include "kit/mInput.h"
#include "kit/mListCtrl.h"
#include "kit/mPanel.h"
#include "vdi/catalogue.h"
#include "vdi/ui/vdi_chSubnet.h"
#include "vdi/vdi_db.h"

namespace harbix::vdi::ui {

vdi_network_panel::vdi_network_panel(wxWindow* parent, std::shared_ptr<vdi::vdi_db> db)
    : wxPanel(parent), vdi_db(std::move(db)) {
  SetBackgroundColour(kit::to_colour(app::globals.panel_bgcolor));
  auto* panel = new kit::mPanel(this, wxString::FromUTF8("数据网络"));
  auto* box = new wxStaticBoxSizer(wxVERTICAL, panel, wxString::FromUTF8("修改子网掩码"));
  list = new kit::mListCtrl(box->GetStaticBox(), {"uuid", "name", "cidr"});
  list->SetColumnWidth(0, 120);
  list->SetColumnWidth(2, 120);
  list->SetPopupMenu({wxString::FromUTF8("修改子网")}, [this](wxCommandEvent&) { on_change_subnet(); });
  box->Add(list, 1, wxEXPAND | wxALL, 5);
  panel->Add(box, 1, wxEXPAND | wxALL, 5);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(panel, 1, wxEXPAND | wxALL, 5);
  SetSizer(sizer);
}

void vdi_network_panel::refresh() {
  list->DeleteAllItems();
  list->data.clear();
  const std::uint64_t ticket = refreshes_.next();
  ++busy_;
  app::new_thread([self = this, db = vdi_db, ticket, post = life_.poster()] {
    Rows rows;
    std::string error;
    try {
      rows = db->get_subnets();
    } catch (const std::exception& e) {
      error = e.what();
    }
    // From the refresh worker to the GUI thread; an outdated refresh shows nothing.
    post([self, ticket, rows = std::move(rows), error] {
      --self->busy_;
      if (!self->refreshes_.current(ticket)) return;
      for (const Row& r : rows) {
        kit::Row row;
        for (const Cell& c : r) row.emplace_back(wxString::FromUTF8(cell_text(c)));
        self->list->addRow(std::move(row));
      }
      if (!error.empty()) kit::mMessageBox(wxString::FromUTF8(error));
    });
  });
}

void vdi_network_panel::on_change_subnet() {
  const auto uuid = list->getItemData(0), name = list->getItemData(1), cidr = list->getItemData(2);
  if (!uuid || !name || !cidr) return;
  vdi_chSubnet dlg(*name);
  const bool ok = dlg.ShowModal() == wxID_OK;
  const std::string mask(dlg.mask->GetValue().Trim().Trim(false).utf8_str());
  if (!ok) return;
  const std::string old_cidr(cidr->utf8_str());
  if (!subnet_cidr_for_mask(old_cidr, mask)) {
    kit::mMessageBox(wxString::FromUTF8("子网掩码无效"));
    return;
  }
  ++busy_;
  app::new_thread([self = this, db = vdi_db, id = std::string(uuid->utf8_str()), old_cidr, mask,
                   post = life_.poster()] {
    std::string error;
    try {
      app::logger()->info("数据库：{}", sql::set_console_subnet);
      app::logger()->info("数据库：{}", sql::set_neutron_subnet);
      db->set_subnet_mask(id, old_cidr, mask);
    } catch (const std::exception& e) {
      error = e.what();
    }
    // From the write worker to the GUI thread.
    post([self, error] {
      --self->busy_;
      if (!error.empty()) {
        kit::mMessageBox(wxString::FromUTF8(error));
        return;
      }
      self->refresh();
      kit::mMessageBox(wxString::FromUTF8("修改成功"));
    });
  });
}

}  // namespace harbix::vdi::ui
