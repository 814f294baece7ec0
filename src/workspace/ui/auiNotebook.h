#pragma once
// The workspace's docking notebook of terminal tabs. On top of the toolkit's notebook it adds
// what the workspace needs and the toolkit lacks: custom buttons in every tab strip (also in
// strips the notebook makes itself after a split, a drag-out or when its last strip went
// away), a tab context menu, putting a page into a chosen tab area and merging every tab area
// back into one, and a page count of its own. GUI thread only.

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <wx/aui/auibook.h>
#include <wx/weakref.h>

namespace harbix::workspace::ui {

class auiNotebook : public wxAuiNotebook {
 public:
  // Runs with the tab area in which the button was pressed.
  using ButtonAction = std::function<void(wxAuiTabCtrl* area)>;
  // Runs with the index (in the tab context menu) of the chosen text.
  using MenuHandler = std::function<void(int item)>;

  static constexpr long default_style =
      wxAUI_NB_TOP | wxAUI_NB_TAB_SPLIT | wxAUI_NB_TAB_MOVE | wxAUI_NB_TAB_EXTERNAL_MOVE | wxAUI_NB_SCROLL_BUTTONS |
      wxAUI_NB_WINDOWLIST_BUTTON | wxAUI_NB_CLOSE_ON_ACTIVE_TAB | wxAUI_NB_MIDDLE_CLICK_CLOSE | wxBORDER_NONE;

  explicit auiNotebook(wxWindow* parent, long style = default_style);
  ~auiNotebook() override;

  // Adds a button (side wxLEFT or wxRIGHT) to every tab strip, now and later.
  void addTabButtons(int id, int side, const wxBitmapBundle& bitmap, ButtonAction action);
  // The tab context menu: a right click on a tab selects it and pops these texts up.
  void set_tab_menu(std::vector<wxString> texts, MenuHandler handler);
  // Asked as the menu pops up, for the selected tab: -1 makes the entry a plain one, 0 or 1 a
  // check entry, unchecked or checked.
  void set_tab_menu_checks(std::function<int(int item)> checks) { menu_checks_ = std::move(checks); }

  // Lowers the page count by one and deletes the page. Also the close button's and the
  // middle click's way out, so the count is right whichever way a tab goes.
  bool DeletePage(size_t page) override;

  // Puts `page` (a page of this notebook) into `area` at `position` (its end when out of
  // range) and updates both strips and the layout.
  void move_page(wxWindow* page, wxAuiTabCtrl* area, size_t position = static_cast<size_t>(-1));
  // Adds a new page at the end of the page order and into `area`, and selects it.
  void add_page_to(wxAuiTabCtrl* area, wxWindow* page, const wxString& caption);
  // Every page into the first page's tab area, in page order, the selected page still selected.
  void merge_tab_areas();

  // Every tab strip of the notebook, in the order of the notebook's children.
  std::vector<wxAuiTabCtrl*> tab_areas() const;
  // The tab area holding `page`, or null.
  wxAuiTabCtrl* area_of(wxWindow* page);
  // Where a custom button was last drawn in `area` (client coordinates), or an empty rect.
  wxRect button_rect(wxAuiTabCtrl* area, int id) const;

  // Gives every tab strip that lacks them the custom buttons. Runs on its own after the
  // notebook's splits and drags, and at idle time.
  void equip_tab_areas();

  void Split(size_t page, int direction) override;

  // The workspace's own page count (raised for every page it adds).
  int page_count = 0;
  // The tab area in which a custom button was last pressed.
  wxAuiTabCtrl* active_button_tab = nullptr;

  struct Button {
    int side;
    wxBitmapBundle bitmap;
    ButtonAction action;
  };
  // Shared with the strips' art, which draws the buttons.
  struct Table {
    std::map<int, Button> buttons;
    std::map<std::pair<const wxWindow*, int>, wxRect> drawn;
  };

 private:
  void on_button(wxAuiNotebookEvent& event);
  void on_tab_right_down(wxAuiNotebookEvent& event);

  std::shared_ptr<Table> table_;
  std::vector<wxWeakRef<wxAuiTabCtrl>> equipped_;
  std::vector<wxString> menu_texts_;
  MenuHandler menu_handler_;
  std::function<int(int item)> menu_checks_;
};

}  // namespace harbix::workspace::ui
