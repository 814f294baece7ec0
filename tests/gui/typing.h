#pragma once
// A person's keyboard and pointer on the windows under test, beyond the harness's clicks:
// typing into a field, keys, a click on a list's column header, and a choice from a popup
// menu or a choice control, which GTK runs in a loop of its own (the keys are sent from a
// timer that ticks inside that loop).

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <wx/listctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "gui/harness.h"

namespace harbix::gui {

inline void click_middle(wxWindow* window) {
  const wxSize size = window->GetClientSize();
  click(window, wxPoint(size.x / 2, size.y / 2));
}

inline void key(int keycode, int modifiers = wxMOD_NONE) {
  wxUIActionSimulator().Char(keycode, modifiers);
  settle();
}

// Clicks into the field, selects what it holds and types `text` over it (ASCII), as a
// person replaces a value.
inline void type_into(wxWindow* field, const wxString& text) {
  // A third from the left: clear of a search field's icon.
  const wxSize size = field->GetClientSize();
  click(field, wxPoint(size.x / 3, size.y / 2));
  key('A', wxMOD_CONTROL);
  if (text.empty()) {
    key(WXK_BACK);
  } else {
    wxUIActionSimulator().Text(text.utf8_str());
  }
  settle();
}

// A click in the middle of the title of column `col` (the list's header row is at its top).
// Two clicks on one title within the double-click time are a double click, which sorts once:
// a person's second click comes later.
inline void click_header(wxListCtrl* list, int col) {
  static std::chrono::steady_clock::time_point last;
  const auto since = std::chrono::steady_clock::now() - last;
  if (since < std::chrono::milliseconds(600)) std::this_thread::sleep_for(std::chrono::milliseconds(600) - since);
  int x = -list->GetScrollPos(wxHORIZONTAL);
  for (int i = 0; i < col; ++i) x += list->GetColumnWidth(i);
  click(list, wxPoint(x + list->GetColumnWidth(col) / 2, 8));
  last = std::chrono::steady_clock::now();
}

// Runs `open`, which shows a menu (or a GTK choice popup) and waits in it, and meanwhile
// presses `keys` (then Enter) in it.
inline void keys_in_menu(const std::function<void()>& open, std::vector<int> keys) {
  class Keys : public wxTimer {
   public:
    explicit Keys(std::vector<int> keys) : keys_(std::move(keys)) {}
    void Notify() override {
      Stop();
      wxUIActionSimulator sim;
      for (int k : keys_) sim.Char(k);
      sim.Char(WXK_RETURN);
    }

   private:
    std::vector<int> keys_;
  };
  Keys timer(std::move(keys));
  timer.StartOnce(300);
  open();
  settle();
}

// The `downs`-th enabled item of the menu that `open` shows.
inline void pick_from_menu(const std::function<void()>& open, int downs) {
  keys_in_menu(open, std::vector<int>(std::size_t(downs), WXK_DOWN));
}

// The right button on a row of a report list, whose context menu then offers its items.
inline void right_click_row(wxListCtrl* list, long row, int downs) {
  wxRect rect;
  list->GetItemRect(row, rect);
  // The item rectangle is in the list's main area, below the header.
  const wxPoint at(rect.x + 30, rect.y + rect.height / 2);
  pick_from_menu(
      [&] {
        mouse_move(list, at);
        wxUIActionSimulator().MouseClick(wxMOUSE_BTN_RIGHT);
        settle();
      },
      downs);
}

}  // namespace harbix::gui
