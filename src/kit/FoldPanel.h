#pragma once
// Fold panel bar: stacked captions, each expanding or collapsing the panel under it; all start
// collapsed. Captions are white text on a horizontal gradient with an expanded or collapsed
// icon. Owners create a fold's windows on panels[caption] and add them with Add.

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>

namespace harbix::kit {

class FoldCaption;

class FoldPanel : public wxScrolledWindow {
 public:
  FoldPanel(wxWindow* parent, const std::vector<wxString>& panellist);

  void SetColor(const wxColour& start_color = wxColour(52, 152, 219), std::optional<wxColour> end_color = std::nullopt);
  // Adds `widgets` to the fold `pname`: stretched to its width ("width") or left-aligned
  // ("left"), `align` = (vertical spacing, left spacing).
  void Add(const wxString& pname, wxWindow* widgets, std::pair<int, int> align = {0, 0},
           const wxString& align_style = "width");
  // The same for a layout of windows made on panels[pname] (an mInput, an mChoice).
  void Add(const wxString& pname, wxSizer* widgets, std::pair<int, int> align = {0, 0},
           const wxString& align_style = "width");
  void CollapseAll();
  void ExpandAll();
  void Expand(const wxString& pname) { set_expanded(pname, true); }
  void Collapse(const wxString& pname) { set_expanded(pname, false); }
  bool IsExpanded(const wxString& pname) const;
  FoldCaption* caption(const wxString& pname) const { return captions_.at(pname); }

  std::map<wxString, wxPanel*> panels;
  std::vector<wxBitmap> images;  // 16 x 16: expanded (0), collapsed (1)
  wxColour start_color;
  wxColour end_color;

 private:
  void set_expanded(const wxString& pname, bool expanded);
  void relayout();
  std::map<wxString, FoldCaption*> captions_;
  wxBoxSizer* sizer_;
};

// The caption bar of one fold.
class FoldCaption : public wxWindow {
 public:
  FoldCaption(FoldPanel* bar, const wxString& text);
  bool expanded = false;
  void draw(wxDC& dc, wxSize size) const;

 protected:
  wxSize DoGetBestSize() const override { return {120, GetCharHeight() + 10}; }

 private:
  FoldPanel* bar_;
  wxString text_;
};

}  // namespace harbix::kit
