#include "kit/FoldPanel.h"

#include <wx/dcbuffer.h>

#include "kit/Images.h"

namespace harbix::kit {

FoldCaption::FoldCaption(FoldPanel* bar, const wxString& text) : wxWindow(bar, wxID_ANY), bar_(bar), text_(text) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetCursor(wxCursor(wxCURSOR_HAND));
  Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    draw(dc, GetClientSize());
  });
  Bind(wxEVT_LEFT_UP, [this](wxMouseEvent&) {
    if (expanded) bar_->Collapse(text_);
    else bar_->Expand(text_);
  });
}

void FoldCaption::draw(wxDC& dc, wxSize size) const {
  dc.GradientFillLinear(wxRect(size), bar_->start_color, bar_->end_color, wxEAST);
  const wxBitmap& icon = bar_->images[expanded ? 0 : 1];
  dc.DrawBitmap(icon, 4, (size.y - icon.GetHeight()) / 2, true);
  dc.SetFont(GetFont());
  dc.SetTextForeground(*wxWHITE);
  dc.DrawText(text_, 4 + icon.GetWidth() + 4, (size.y - dc.GetCharHeight()) / 2);
}

FoldPanel::FoldPanel(wxWindow* parent, const std::vector<wxString>& panellist)
    : wxScrolledWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL) {
  SetBackgroundColour(parent->GetBackgroundColour());
  images = {kit_icon("fold_expanded"), kit_icon("fold_collapsed")};
  start_color = wxColour(52, 152, 219);
  end_color = parent->GetBackgroundColour();
  sizer_ = new wxBoxSizer(wxVERTICAL);
  for (const auto& name : panellist) {
    auto* caption = new FoldCaption(this, name);
    auto* content = new wxPanel(this);
    content->SetBackgroundColour(GetBackgroundColour());
    content->SetSizer(new wxBoxSizer(wxVERTICAL));
    content->Hide();
    sizer_->Add(caption, 0, wxEXPAND | wxTOP, 1);
    sizer_->Add(content, 0, wxEXPAND);
    captions_[name] = caption;
    panels[name] = content;
  }
  SetSizer(sizer_);
  SetScrollRate(0, 10);
}

void FoldPanel::SetColor(const wxColour& start, std::optional<wxColour> end) {
  start_color = start;
  end_color = end.value_or(GetParent()->GetBackgroundColour());
  for (auto& [name, caption] : captions_) caption->Refresh();
}

namespace {
// One row of a section: `align.first` above it, `align.second` to its left; "width" stretches it.
template <class Item>
void add_row(wxPanel* content, Item* item, std::pair<int, int> align, const wxString& align_style) {
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->AddSpacer(align.second);
  row->Add(item, align_style == "width" ? 1 : 0, wxALIGN_CENTER_VERTICAL);
  content->GetSizer()->AddSpacer(align.first);
  content->GetSizer()->Add(row, 0, wxEXPAND);
}
}  // namespace

void FoldPanel::Add(const wxString& pname, wxWindow* widgets, std::pair<int, int> align, const wxString& align_style) {
  wxPanel* content = panels.at(pname);
  if (widgets->GetParent() != content) widgets->Reparent(content);
  add_row(content, widgets, align, align_style);
  relayout();
}

void FoldPanel::Add(const wxString& pname, wxSizer* widgets, std::pair<int, int> align, const wxString& align_style) {
  add_row(panels.at(pname), widgets, align, align_style);
  relayout();
}

bool FoldPanel::IsExpanded(const wxString& pname) const { return captions_.at(pname)->expanded; }

void FoldPanel::set_expanded(const wxString& pname, bool expanded) {
  captions_.at(pname)->expanded = expanded;
  panels.at(pname)->Show(expanded);
  captions_.at(pname)->Refresh();
  relayout();
}

void FoldPanel::CollapseAll() {
  for (auto& [name, caption] : captions_) set_expanded(name, false);
}

void FoldPanel::ExpandAll() {
  for (auto& [name, caption] : captions_) set_expanded(name, true);
}

void FoldPanel::relayout() {
  FitInside();
  Layout();
}

}  // namespace harbix::kit
