#pragma once
// The desktop page: personal-desktop users or teaching scenes, their desktop instances, the
// password reset of selected users and the move of a scene to another classroom. The
// statements run on workers; GUI thread only otherwise.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <wx/panel.h>

#include "app/delivery.h"
#include "kit/gui_post.h"
#include "vdi/ui/vdi_page.h"

namespace harbix::kit {
class mPanel;
class mRadio;
}  // namespace harbix::kit
namespace harbix::vdi {
class vdi_db;
}

namespace harbix::vdi::ui {

class vdi_instance_panel;
class virtual_list;

class vdi_vm_panel : public wxPanel, public VdiPage {
 public:
  vdi_vm_panel(wxWindow* parent, std::shared_ptr<vdi::vdi_db> db);
  void refresh() override;
  // A row of the shown list was selected.
  void on_select(long row);
  // "重置密码" on the selected users; "修改教室" on the selected scene.
  void on_reset_password();
  void on_change_class();
  bool busy() const { return busy_ > 0; }
  bool personal() const;

  std::shared_ptr<vdi::vdi_db> vdi_db;
  kit::mRadio* radio;
  kit::mPanel* list_panel;
  virtual_list* user_list;
  virtual_list* scene_list;
  vdi_instance_panel* inst;

 private:
  void fill(virtual_list* list, bool personal_list);
  void show_lists(bool personal_list, bool scene_list_shown);

  app::Latest refreshes_, selections_;
  int busy_ = 0;
  kit::WindowLife life_;
};

}  // namespace harbix::vdi::ui
