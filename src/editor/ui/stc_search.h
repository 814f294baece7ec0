#pragma once
// The find dialog of the editor and viewer windows, over their editor control: the search
// itself is the engine's TextSearch; this shows matches and messages. GUI thread only.

#include <memory>

#include <wx/fdrepdlg.h>
#include <wx/weakref.h>
#include <wx/stc/stc.h>

#include "editor/text_search.h"

namespace harbix::editor::ui {

class StcTarget : public SearchTarget {
 public:
  explicit StcTarget(wxStyledTextCtrl* stc) : stc_(stc) {}
  long length() const override { return stc_->GetLength(); }
  std::optional<Match> find(long from, long to, std::string_view what, const SearchFlags& flags) const override;
  void replace(const Match& range, std::string_view with) override;
  long anchor() const override { return stc_->GetAnchor(); }
  void show(const Match& match) override;

 private:
  wxStyledTextCtrl* stc_;
};

// Owns the open find dialog of one window and answers its events.
class FindController {
 public:
  FindController(wxWindow* owner, wxStyledTextCtrl* stc);
  ~FindController();
  FindController(const FindController&) = delete;
  FindController& operator=(const FindController&) = delete;

  void open(bool replace);

 private:
  void on_find(wxFindDialogEvent& event);
  void not_found(const wxString& what);

  wxWindow* owner_;
  wxStyledTextCtrl* stc_;
  StcTarget target_;
  TextSearch search_;
  wxFindReplaceData data_;
  // The dialog may be destroyed first (it is a top-level window of its own): the reference then
  // clears itself.
  wxWeakRef<wxFindReplaceDialog> dialog_;
};

}  // namespace harbix::editor::ui
