#include "workspace/ui/auiNotebook.h"

#include <algorithm>

#include <wx/app.h>
#include <wx/aui/tabart.h>
#include <wx/dc.h>
#include <wx/menu.h>

namespace harbix::workspace::ui {

namespace {

// The generic strip art draws only the toolkit's own buttons (close, scroll, window list); the
// custom ones are drawn here from the notebook's table, and where each was drawn is recorded,
// which is also where the strip looks for a press.
class TabArt : public wxAuiGenericTabArt {
 public:
  explicit TabArt(std::shared_ptr<auiNotebook::Table> table) : table_(std::move(table)) {}

  wxAuiTabArt* Clone() override { return new TabArt(*this); }

  void DrawButton(wxDC& dc, wxWindow* wnd, const wxRect& in_rect, int id, int state, int orientation,
                  wxRect* out_rect) override {
    const auto found = table_->buttons.find(id);
    if (found == table_->buttons.end()) {
      wxAuiGenericTabArt::DrawButton(dc, wnd, in_rect, id, state, orientation, out_rect);
      return;
    }
    const wxBitmap bitmap = found->second.bitmap.GetBitmapFor(wnd);
    if (!bitmap.IsOk()) return;
    const wxSize size = bitmap.GetScaledSize();
    wxRect rect(orientation == wxLEFT ? in_rect.x : in_rect.x + in_rect.width - size.x,
                (in_rect.y + in_rect.height) / 2 - size.y / 2, size.x, size.y);
    if (state & (wxAUI_BUTTON_STATE_HOVER | wxAUI_BUTTON_STATE_PRESSED)) {
      dc.SetPen(wxPen(wxColour(160, 160, 160)));
      dc.SetBrush(wxBrush(wxColour(225, 225, 225)));
      dc.DrawRectangle(rect.Inflate(1));
      rect.Deflate(1);
    }
    if (state & wxAUI_BUTTON_STATE_PRESSED) rect.Offset(1, 1);
    dc.DrawBitmap(bitmap, rect.x, rect.y, true);
    *out_rect = rect;
    table_->drawn[{wnd, id}] = rect;
  }

 private:
  std::shared_ptr<auiNotebook::Table> table_;
};

}  // namespace

auiNotebook::auiNotebook(wxWindow* parent, long style)
    : wxAuiNotebook(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, style), table_(std::make_shared<Table>()) {
  SetArtProvider(new TabArt(table_));
  // Dynamic handlers run before the notebook's own table, which then still gets the events.
  Bind(wxEVT_AUINOTEBOOK_BUTTON, &auiNotebook::on_button, this);
  Bind(wxEVT_AUINOTEBOOK_TAB_RIGHT_DOWN, &auiNotebook::on_tab_right_down, this);
  Bind(wxEVT_AUINOTEBOOK_DRAG_DONE, [this](wxAuiNotebookEvent& event) {
    equip_tab_areas();
    event.Skip();
  });
  Bind(wxEVT_IDLE, [this](wxIdleEvent& event) {
    equip_tab_areas();
    event.Skip();
  });
}

auiNotebook::~auiNotebook() = default;

void auiNotebook::addTabButtons(int id, int side, const wxBitmapBundle& bitmap, ButtonAction action) {
  table_->buttons[id] = Button{side, bitmap, std::move(action)};
  equipped_.clear();
  equip_tab_areas();
}

void auiNotebook::set_tab_menu(std::vector<wxString> texts, MenuHandler handler) {
  menu_texts_ = std::move(texts);
  menu_handler_ = std::move(handler);
}

std::vector<wxAuiTabCtrl*> auiNotebook::tab_areas() const {
  std::vector<wxAuiTabCtrl*> areas;
  for (wxWindow* child : GetChildren())
    // Strips the notebook let go of wait in the pending-delete list until the next idle time.
    if (auto* area = dynamic_cast<wxAuiTabCtrl*>(child);
        area && !area->IsBeingDeleted() && !wxPendingDelete.Member(area))
      areas.push_back(area);
  return areas;
}

wxAuiTabCtrl* auiNotebook::area_of(wxWindow* page) {
  wxAuiTabCtrl* area = nullptr;
  int index = 0;
  return FindTab(page, &area, &index) ? area : nullptr;
}

wxRect auiNotebook::button_rect(wxAuiTabCtrl* area, int id) const {
  const auto found = table_->drawn.find({area, id});
  return found == table_->drawn.end() ? wxRect() : found->second;
}

void auiNotebook::equip_tab_areas() {
  std::erase_if(equipped_, [](const wxWeakRef<wxAuiTabCtrl>& area) { return !area; });
  bool changed = false;
  for (wxAuiTabCtrl* area : tab_areas()) {
    if (std::any_of(equipped_.begin(), equipped_.end(), [&](const auto& known) { return known.get() == area; }))
      continue;
    for (const auto& [id, button] : table_->buttons) {
      area->RemoveButton(id);
      area->AddButton(id, button.side, button.bitmap);
    }
    equipped_.emplace_back(area);
    area->Refresh();
    changed = true;
  }
  if (changed) {
    // Forget where buttons of strips that are gone were drawn.
    std::erase_if(table_->drawn, [&](const auto& entry) {
      const auto areas = tab_areas();
      return std::find(areas.begin(), areas.end(), entry.first.first) == areas.end();
    });
  }
}

void auiNotebook::Split(size_t page, int direction) {
  wxAuiNotebook::Split(page, direction);
  equip_tab_areas();
}

bool auiNotebook::DeletePage(size_t page) {
  if (page >= GetPageCount()) return false;
  --page_count;
  const bool deleted = wxAuiNotebook::DeletePage(page);
  equip_tab_areas();
  return deleted;
}

void auiNotebook::move_page(wxWindow* page, wxAuiTabCtrl* area, size_t position) {
  wxAuiTabCtrl* from = nullptr;
  int from_index = 0;
  if (!page || !area || !FindTab(page, &from, &from_index)) return;
  if (from == area) {
    area->MovePage(page, std::min(position, area->GetPageCount() - 1));
  } else {
    wxAuiNotebookPage info = from->GetPage(from_index);
    info.active = false;
    from->RemovePage(page);
    if (from->GetPageCount() > 0) {
      from->SetActivePage(static_cast<size_t>(0));
      from->DoShowHide();
      from->Refresh();
    }
    area->InsertPage(page, info, std::min(position, area->GetPageCount()));
    RemoveEmptyTabFrames();
  }
  area->SetActivePage(page);
  area->DoShowHide();
  area->Refresh();
  DoSizing();
  m_mgr.Update();
}

void auiNotebook::add_page_to(wxAuiTabCtrl* area, wxWindow* page, const wxString& caption) {
  const auto areas = tab_areas();
  const bool known = std::find(areas.begin(), areas.end(), area) != areas.end();
  Freeze();
  AddPage(page, caption, false);
  if (known) move_page(page, area);
  SetSelection(static_cast<size_t>(GetPageIndex(page)));
  Thaw();
  equip_tab_areas();
}

void auiNotebook::merge_tab_areas() {
  const size_t count = GetPageCount();
  if (count == 0) return;
  wxWindow* selected = GetSelection() >= 0 ? GetPage(static_cast<size_t>(GetSelection())) : nullptr;
  wxAuiTabCtrl* first = area_of(GetPage(0));
  Freeze();
  for (size_t i = 0; i < count; ++i) move_page(GetPage(i), first, i);
  if (selected) {
    first->SetActivePage(selected);
    first->DoShowHide();
    SetSelection(static_cast<size_t>(GetPageIndex(selected)));
  }
  Thaw();
  equip_tab_areas();
}

void auiNotebook::on_button(wxAuiNotebookEvent& event) {
  // Only the strip's own event names a tab area; the notebook's echo of it does not.
  if (auto* area = dynamic_cast<wxAuiTabCtrl*>(event.GetEventObject())) {
    active_button_tab = area;
    const auto found = table_->buttons.find(event.GetInt());
    if (found != table_->buttons.end() && found->second.action) {
      // The action may add pages (and strips); let the strip finish its click first.
      const ButtonAction action = found->second.action;
      wxWeakRef<wxAuiTabCtrl> pressed(area);
      CallAfter([action, pressed] {
        if (pressed) action(pressed.get());
      });
    }
  }
  event.Skip();
}

void auiNotebook::on_tab_right_down(wxAuiNotebookEvent& event) {
  if (event.GetEventObject() == this && !menu_texts_.empty() && event.GetSelection() >= 0) {
    SetSelection(static_cast<size_t>(event.GetSelection()));
    wxMenu menu;
    for (size_t i = 0; i < menu_texts_.size(); ++i) {
      const int id = static_cast<int>(wxID_HIGHEST + 1 + i);
      const int check = menu_checks_ ? menu_checks_(static_cast<int>(i)) : -1;
      if (check < 0) {
        menu.Append(id, menu_texts_[i]);
      } else {
        menu.AppendCheckItem(id, menu_texts_[i]);
        menu.Check(id, check > 0);
      }
    }
    menu.Bind(wxEVT_MENU, [this](wxCommandEvent& chosen) {
      if (menu_handler_) menu_handler_(chosen.GetId() - wxID_HIGHEST - 1);
    });
    PopupMenu(&menu, ScreenToClient(wxGetMousePosition()));
  }
  event.Skip();
}

}  // namespace harbix::workspace::ui
