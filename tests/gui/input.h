#pragma once
// A person's input beyond the pointer, through the toolkit's UI action simulator: keys with
// the focus on a control, the entries of popup menus (modal under GTK: once one is up, the
// keyboard walks to the entry and chooses it), and message dialogs answered as they come up.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/eventfilter.h>
#include <wx/generic/msgdlgg.h>
#include <wx/menu.h>
#include <wx/dnd.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "gui/harness.h"

namespace harbix::gui {

// Paths dropped onto `target` as a drag from another pane or a file manager delivers them: the
// text ("\n" between paths) goes to the window's own drop target, as the toolkit hands it over
// at the end of a drag. False when the window takes no text drops or refused this one.
inline bool drop_paths(wxWindow* target, const std::vector<std::string>& paths) {
  auto* drop = dynamic_cast<wxTextDropTarget*>(target->GetDropTarget());
  if (!drop) return false;
  wxString text;
  for (const auto& p : paths) {
    if (!text.empty()) text += "\n";
    text += wxString::FromUTF8(p);
  }
  const bool taken = drop->OnDropText(0, 0, text);
  settle();
  return taken;
}

// The middle of a window's client area.
inline wxPoint middle(wxWindow* window) {
  const wxSize size = window->GetClientSize();
  return {size.x / 2, size.y / 2};
}

// A click in the middle of `window`.
inline void click_on(wxWindow* window) { click(window, middle(window)); }

// A right click at `at` of `window` (the pointer's press and release).
inline void right_click(wxWindow* window, wxPoint at) {
  // As a window manager gives the clicked window the focus: a popup menu takes the keyboard
  // only from a focused window.
  window->SetFocus();
  mouse_move(window, at);
  wxUIActionSimulator().MouseDown(wxMOUSE_BTN_RIGHT);
  settle(window);
  wxUIActionSimulator().MouseUp(wxMOUSE_BTN_RIGHT);
  settle(window);
}

inline void double_click(wxWindow* window, wxPoint at) {
  mouse_move(window, at);
  wxUIActionSimulator().MouseDblClick();
  settle(window);
}

// A key pressed and released with the keyboard focus on `target`.
// (The key may end `target`, an editor box for one: what settles is its top-level window.)
inline void press_key(wxWindow* target, int key, int modifiers = wxMOD_NONE) {
  wxWindow* top = wxGetTopLevelParent(target);
  target->SetFocus();
  settle(top);
  wxUIActionSimulator().Char(key, modifiers);
  settle(top);
}

// Text typed into `target` in place of what it holds (Ctrl+A, then the keys).
inline void type_into(wxWindow* target, const std::string& text) {
  target->SetFocus();
  settle(target);
  wxUIActionSimulator sim;
  sim.Char('a', wxMOD_CONTROL);
  sim.Text(text.c_str());
  settle(target);
}

// Chooses the entry `label` of the popup menu that `open` brings up (a right click): as soon
// as the menu is shown, Down moves to the entry (separators are skipped as the menu skips
// them) and Return chooses it. Returns the menu's labels in order, "-" for a separator; empty
// when no menu came up. An entry the menu lacks is not chosen: the menu is closed with Escape.
class MenuPick : public wxEventFilter {
 public:
  MenuPick() {
    wxEvtHandler::AddFilter(this);
    keys_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
      wxUIActionSimulator sim;
      if (steps_ < 0) {
        sim.Char(WXK_ESCAPE);
        return;
      }
      for (int i = 0; i < steps_; ++i) sim.Char(WXK_DOWN);
      sim.Char(WXK_RETURN);
    });
  }
  ~MenuPick() override { wxEvtHandler::RemoveFilter(this); }

  std::vector<std::string> pick(const std::function<void()>& open, const std::string& label) {
    label_ = label;
    labels_.clear();
    seen_ = false;
    open();
    settle();
    return labels_;
  }

  int FilterEvent(wxEvent& event) override {
    if (event.GetEventType() != wxEVT_MENU_OPEN || seen_) return Event_Skip;
    wxMenu* menu = static_cast<wxMenuEvent&>(event).GetMenu();
    if (!menu) return Event_Skip;
    seen_ = true;
    int steps = 0;
    bool found = false;
    for (const wxMenuItem* item : menu->GetMenuItems()) {
      if (item->IsSeparator()) {
        labels_.push_back("-");
        continue;
      }
      const std::string text(item->GetItemLabelText().utf8_str());
      labels_.push_back(text);
      if (found) continue;
      ++steps;
      found = text == label_;
    }
    // The keys go once the menu is up and holds the keyboard (the open event comes just
    // before it is shown).
    steps_ = found ? steps : -1;
    keys_.StartOnce(100);
    return Event_Skip;
  }

 private:
  std::string label_;
  std::vector<std::string> labels_;
  bool seen_ = false;
  int steps_ = -1;
  wxTimer keys_;
};

// Answers every message dialog of the program (the toolkit's generic one) as it comes up,
// with `answer` (OK unless told), and keeps "title|text" of each.
class DialogWatch : public wxTimer {
 public:
  explicit DialogWatch(int answer = wxID_OK) : answer_(answer) { Start(20); }
  void Notify() override {
    for (wxWindow* w : wxTopLevelWindows)
      if (auto* d = dynamic_cast<wxGenericMessageDialog*>(w); d && d->IsModal() && !d->IsBeingDeleted()) {
        shown.push_back(d->GetTitle() + "|" + d->GetMessage());
        d->EndModal(answer_);
      }
  }
  // The texts shown since the last call, and forgets them.
  std::vector<wxString> take() {
    std::vector<wxString> out;
    out.swap(shown);
    return out;
  }
  std::vector<wxString> shown;

 private:
  int answer_;
};

}  // namespace harbix::gui
