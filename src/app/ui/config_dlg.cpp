#include "app/ui/config_dlg.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/clrpicker.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "kit/DirBrowseButton.h"

namespace harbix::app::ui {
namespace {

const wxColour kPage(245, 245, 245);
const wxColour kLabel(70, 70, 70);

wxString u8(std::string_view s) { return wxString::FromUTF8(s.data(), s.size()); }

wxTextCtrl* text_field(wxWindow* parent, const std::string& value, int min_width, bool masked) {
  auto* t = new wxTextCtrl(parent, wxID_ANY, u8(value), wxDefaultPosition, wxDefaultSize, masked ? wxTE_PASSWORD : 0);
  t->SetMinSize(wxSize(min_width, -1));
  t->SetBackgroundColour(*wxWHITE);
  t->SetForegroundColour(wxColour(50, 50, 50));
  return t;
}

void add_row(wxWindow* parent, wxFlexGridSizer* grid, std::string_view label, wxWindow* field) {
  auto* l = new wxStaticText(parent, wxID_ANY, u8(label));
  l->SetForegroundColour(kLabel);
  grid->Add(l, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  grid->Add(field, 0, wxEXPAND | wxALL, 5);
}

// Selects the entry of that value, or the first when the value is none of them.
void select_choice(wxChoice* choice, const Setting& s, std::string_view value) {
  int at = 0;
  for (std::size_t i = 0; i < s.choices.size(); ++i)
    if (s.choices[i].value == value) at = static_cast<int>(i);
  choice->SetSelection(at);
}

wxStaticBoxSizer* group(wxWindow* parent, std::string_view title) {
  auto* box = new wxStaticBoxSizer(wxVERTICAL, parent, u8(title));
  box->GetStaticBox()->SetForegroundColour(kLabel);
  return box;
}

// The page's settings in row order.
std::vector<const Setting*> settings_on(DialogPage page) {
  std::vector<const Setting*> on;
  for (const Setting& s : settings_table())
    if (s.dialog.page == page) on.push_back(&s);
  std::stable_sort(on.begin(), on.end(),
                   [](const Setting* a, const Setting* b) { return a->dialog.row < b->dialog.row; });
  return on;
}

}  // namespace

config_dlg::config_dlg(wxWindow* parent, long book_style) {
  SetSheetStyle(book_style | wxPROPSHEET_SHRINKTOFIT);
  SetSheetInnerBorder(0);
  SetSheetOuterBorder(0);
  Create(parent, wxID_ANY, u8("选项"), wxDefaultPosition, wxSize(500, 400));
  SetBackgroundColour(kPage);
  CreateButtons(wxOK | wxCANCEL);
  for (int id : {wxID_OK, wxID_CANCEL})
    if (auto* b = dynamic_cast<wxButton*>(FindWindow(id))) {
      b->SetBackgroundColour(wxColour(0, 120, 215));
      b->SetForegroundColour(*wxWHITE);
    }
  wxBookCtrlBase* book = GetBookCtrl();
  book->SetBackgroundColour(kPage);
  const SettingsForm f = settings_form_from_globals();
  book->AddPage(page(book, DialogPage::Session, f), u8("会话"));
  book->AddPage(page(book, DialogPage::Vdi, f), u8("桌面云"));
  book->AddPage(page(book, DialogPage::Terminal, f), u8("终端"));
  LayoutDialog();
  SetSize(wxSize(500, 400));
}

wxWindow* config_dlg::make_field(wxWindow* parent, const Setting& s, const std::string& value) {
  switch (s.kind) {
    case SettingKind::Integer: {
      auto* spin = new wxSpinCtrl(parent, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, s.dialog.min,
                                  s.dialog.max, parse_int(value));
      // GTK's spin buttons need a little more than the minimum width for their two buttons.
      spin->SetMinSize(wxSize(std::max(s.dialog.min_width, spin->GetBestSize().x), -1));
      return spin;
    }
    case SettingKind::Folder: {
      auto* dir = new kit::DirBrowseButton(parent, wxID_ANY, u8(s.dialog.label));
      dir->SetValue(u8(value));
      return dir;
    }
    case SettingKind::Colour: {
      const Rgb c = parse_colour(value);
      auto* picker = new wxColourPickerCtrl(parent, wxID_ANY, wxColour(c.r, c.g, c.b));
      picker->SetMinSize(wxSize(std::max(s.dialog.min_width, picker->GetBestSize().x), -1));
      return picker;
    }
    case SettingKind::Bool: {
      auto* box = new wxCheckBox(parent, wxID_ANY, "");
      box->SetValue(value == "True");
      return box;
    }
    case SettingKind::Choice: {
      auto* choice = new wxChoice(parent, wxID_ANY);
      for (const SettingChoice& c : s.choices) choice->Append(u8(c.label));
      choice->SetMinSize(wxSize(std::max(s.dialog.min_width, choice->GetBestSize().x), -1));
      select_choice(choice, s, value);
      return choice;
    }
    default:
      return text_field(parent, value, s.dialog.min_width, s.kind == SettingKind::Credential);
  }
}

// Group boxes in the order of their first row; in each, a grid of labelled fields, then the
// folder fields, which carry their own label.
wxPanel* config_dlg::page(wxWindow* book, DialogPage which, const SettingsForm& f) {
  auto* panel = new wxPanel(book);
  panel->SetBackgroundColour(kPage);
  auto* column = new wxBoxSizer(wxVERTICAL);
  const std::vector<const Setting*> on = settings_on(which);
  std::vector<std::string_view> groups;
  for (const Setting* s : on)
    if (std::find(groups.begin(), groups.end(), s->dialog.group) == groups.end()) groups.push_back(s->dialog.group);

  for (std::string_view title : groups) {
    auto* box = group(panel, title);
    std::vector<const Setting*> rows, folders;
    for (const Setting* s : on)
      if (s->dialog.group == title) (s->kind == SettingKind::Folder ? folders : rows).push_back(s);
    if (!rows.empty()) {
      auto* grid = new wxFlexGridSizer(static_cast<int>(rows.size()), 2, 10, 15);
      for (const Setting* s : rows) {
        wxWindow* field = make_field(panel, *s, f.at(std::string(s->name)));
        fields_[std::string(s->name)] = field;
        add_row(panel, grid, s->dialog.label, field);
      }
      box->Add(grid, 0, wxALL, 10);
    }
    for (const Setting* s : folders) {
      wxWindow* field = make_field(panel, *s, f.at(std::string(s->name)));
      fields_[std::string(s->name)] = field;
      box->Add(field, 0, wxEXPAND | wxALL, 10);
    }
    column->Add(box, 0, wxEXPAND | wxALL, 5);
  }
  panel->SetSizer(column);
  return panel;
}

wxWindow* config_dlg::field(std::string_view name) const {
  auto it = fields_.find(name);
  if (it == fields_.end()) throw std::out_of_range("the settings dialog has no field " + std::string(name));
  return it->second;
}

std::string config_dlg::value(std::string_view name) const {
  wxWindow* w = field(name);
  if (auto* spin = dynamic_cast<wxSpinCtrl*>(w)) return std::to_string(spin->GetValue());
  if (auto* dir = dynamic_cast<kit::DirBrowseButton*>(w)) return dir->GetValue().utf8_string();
  if (auto* picker = dynamic_cast<wxColourPickerCtrl*>(w)) {
    const wxColour c = picker->GetColour();
    return "(" + std::to_string(c.Red()) + ", " + std::to_string(c.Green()) + ", " + std::to_string(c.Blue()) + ")";
  }
  if (auto* box = dynamic_cast<wxCheckBox*>(w)) return box->GetValue() ? "True" : "False";
  if (auto* choice = dynamic_cast<wxChoice*>(w)) {
    const Setting& s = setting(name);
    const int at = choice->GetSelection();
    return at >= 0 && static_cast<std::size_t>(at) < s.choices.size() ? std::string(s.choices[at].value)
                                                                      : std::string(s.fallback);
  }
  return static_cast<wxTextCtrl*>(w)->GetValue().utf8_string();
}

void config_dlg::set_value(std::string_view name, std::string_view value) {
  wxWindow* w = field(name);
  if (auto* spin = dynamic_cast<wxSpinCtrl*>(w))
    spin->SetValue(parse_int(value));
  else if (auto* dir = dynamic_cast<kit::DirBrowseButton*>(w))
    dir->SetValue(u8(value));
  else if (auto* choice = dynamic_cast<wxChoice*>(w))
    select_choice(choice, setting(name), value);
  else if (auto* picker = dynamic_cast<wxColourPickerCtrl*>(w)) {
    const Rgb c = parse_colour(value);
    picker->SetColour(wxColour(c.r, c.g, c.b));
  } else if (auto* box = dynamic_cast<wxCheckBox*>(w))
    box->SetValue(value == "True");
  else
    static_cast<wxTextCtrl*>(w)->SetValue(u8(value));
}

SettingsForm config_dlg::form() const {
  SettingsForm f;
  for (const auto& [name, w] : fields_) f[name] = value(name);
  return f;
}

}  // namespace harbix::app::ui
