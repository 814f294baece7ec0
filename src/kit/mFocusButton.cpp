#include "kit/mFocusButton.h"

#include <wx/menu.h>

namespace harbix::kit {

mFocusButton::mFocusButton(wxWindow* parent, const wxString& label, const wxSize& size, const wxBitmap& bitmap,
                           std::optional<wxColour> bg)
    : wxButton(parent, wxID_ANY, label, wxDefaultPosition, size, wxBORDER_NONE | wxBU_LEFT),
      bg_colour(bg.value_or(*wxWHITE)) {
  SetBackgroundColour(bg_colour);
  if (bitmap.IsOk()) {
    SetBitmap(bitmap);
    SetBitmapMargins(2, 2);
  }
  SetInitialSize(size);
  Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) {
    focus = true;
    SetBackgroundColour(highlight());
    Refresh();
    e.Skip();
  });
  Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
    focus = false;
    SetBackgroundColour(bg_colour);
    Refresh();
    e.Skip();
  });
  Bind(wxEVT_ENTER_WINDOW, [this](wxMouseEvent& e) {
    if (!focus) SetBackgroundColour(highlight()), Refresh();
    e.Skip();
  });
  Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent& e) {
    if (!focus) SetBackgroundColour(bg_colour), Refresh();
    e.Skip();
  });
}

void mFocusButton::SetPopupMenu(std::vector<wxString> texts, MenuHandler handler) {
  menu_txt = std::move(texts);
  method = std::move(handler);
  Unbind(wxEVT_RIGHT_DOWN, &mFocusButton::on_right_down, this);
  Bind(wxEVT_RIGHT_DOWN, &mFocusButton::on_right_down, this);
}

void mFocusButton::on_right_down(wxMouseEvent&) {
  for (wxWindow* w = GetParent(); w; w = w->GetParent()) {
    if (auto* panel = dynamic_cast<CommandSelection*>(w)) {
      panel->set_cmd_on_sel(GetLabel());
      break;
    }
  }
  wxMenu menu;
  for (const auto& text : menu_txt) {
    wxMenuItem* item = menu.Append(wxID_ANY, text);
    menu.Bind(wxEVT_MENU, [this](wxCommandEvent& e) { if (method) method(e); }, item->GetId());
  }
  PopupMenu(&menu);
}

}  // namespace harbix::kit
