#pragma once
// The template page: the templates, the desktop instance of the chosen one with the nodes
// where its base volumes are cached, and the reset of a template's status. The statements run
// on workers; GUI thread only otherwise.

#include <cstdint>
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

class vdi_instance_panel;

// The type column's text of a template's type code.
wxString template_type_text(std::int64_t type_code);

class vdi_image_panel : public wxPanel, public VdiPage {
 public:
  vdi_image_panel(wxWindow* parent, std::shared_ptr<vdi::vdi_db> db);
  void refresh() override;
  // A template row was selected.
  void on_select(long row);
  // "重置状态" on the selected row.
  void on_reset_status();
  bool busy() const { return busy_ > 0; }

  std::shared_ptr<vdi::vdi_db> vdi_db;
  kit::mListCtrl* image_list;
  vdi_instance_panel* inst;
  kit::mListCtrl *sys_list, *data_list;

 private:
  app::Latest refreshes_, selections_;
  int busy_ = 0;
  kit::WindowLife life_;
};

}  // namespace harbix::vdi::ui
