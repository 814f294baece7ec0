#pragma once
// The network page: the data-network subnets and the change of a subnet's mask, which gives
// the subnet the new prefix in the platform's table and in neutron's as one action. The
// statements run on workers; GUI thread only otherwise.

#include <memory>

#include <wx/panel.h>

#include "app/delivery.h"
#include "kit/gui_post.h"
#include "vdi/ui/vdi_page.h"

namespace harbix::kit {
class mListCtrl;
}
namespace harbix::vdi {
class vdi_db;
}

namespace harbix::vdi::ui {

class vdi_network_panel : public wxPanel, public VdiPage {
 public:
  vdi_network_panel(wxWindow* parent, std::shared_ptr<vdi::vdi_db> db);
  void refresh() override;
  // "修改子网" on the selected row.
  void on_change_subnet();
  bool busy() const { return busy_ > 0; }

  std::shared_ptr<vdi::vdi_db> vdi_db;
  kit::mListCtrl* list;

 private:
  app::Latest refreshes_;
  int busy_ = 0;
  kit::WindowLife life_;
};

}  // namespace harbix::vdi::ui
