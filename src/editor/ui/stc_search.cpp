#include "editor/ui/stc_search.h"

#include "kit/dialogs.h"

namespace harbix::editor::ui {
namespace {

SearchFlags flags_of(int fr) {
  return {(fr & wxFR_DOWN) != 0, (fr & wxFR_WHOLEWORD) != 0, (fr & wxFR_MATCHCASE) != 0};
}

}  // namespace

std::optional<Match> StcTarget::find(long from, long to, std::string_view what, const SearchFlags& flags) const {
  int stc_flags = (flags.whole_word ? wxSTC_FIND_WHOLEWORD : 0) | (flags.match_case ? wxSTC_FIND_MATCHCASE : 0);
  int end = 0;
  int start = stc_->FindText(static_cast<int>(from), static_cast<int>(to),
                             wxString::FromUTF8(what.data(), what.size()), stc_flags, &end);
  if (start < 0) return std::nullopt;
  return Match{start, end};
}

void StcTarget::replace(const Match& range, std::string_view with) {
  stc_->SetTargetRange(static_cast<int>(range.start), static_cast<int>(range.end));
  stc_->ReplaceTarget(wxString::FromUTF8(with.data(), with.size()));
}

// The match's line goes to the middle of the visible lines, then the match is selected with
// the selection's anchor at its start.
void StcTarget::show(const Match& match) {
  int line = stc_->LineFromPosition(static_cast<int>(match.start));
  int middle = stc_->GetFirstVisibleLine() + stc_->LinesOnScreen() / 2;
  stc_->LineScroll(0, line - middle);
  stc_->GotoLine(line);
  stc_->SetSelection(static_cast<int>(match.start), static_cast<int>(match.end));
}

FindController::FindController(wxWindow* owner, wxStyledTextCtrl* stc)
    : owner_(owner), stc_(stc), target_(stc), search_(target_), data_(wxFR_DOWN) {}

FindController::~FindController() {
  if (dialog_) dialog_->Destroy();
}

void FindController::open(bool replace) {
  if (dialog_) dialog_->Destroy();
  dialog_ = new wxFindReplaceDialog(owner_, &data_, wxString::FromUTF8(replace ? "替换" : "查找"),
                                    replace ? wxFR_REPLACEDIALOG : 0);
  for (auto type : {wxEVT_FIND, wxEVT_FIND_NEXT, wxEVT_FIND_REPLACE, wxEVT_FIND_REPLACE_ALL, wxEVT_FIND_CLOSE})
    dialog_->Bind(type, &FindController::on_find, this);
  dialog_->Show();
}

void FindController::not_found(const wxString& what) {
  kit::mMessageBox(wxString::FromUTF8("找不到") + "\"" + what + "\"");
}

void FindController::on_find(wxFindDialogEvent& event) {
  const wxEventType type = event.GetEventType();
  if (type == wxEVT_FIND_CLOSE) {
    stc_->SetEmptySelection(stc_->GetCurrentPos());
    dialog_->Destroy();
    dialog_ = nullptr;
    return;
  }
  const std::string what = event.GetFindString().utf8_string();
  const std::string with = event.GetReplaceString().utf8_string();
  const SearchFlags flags = flags_of(event.GetFlags());
  if (type == wxEVT_FIND) {
    if (!search_.find(what, flags)) not_found(event.GetFindString());
  } else if (type == wxEVT_FIND_NEXT) {
    search_.find_next(what, flags);
  } else if (type == wxEVT_FIND_REPLACE) {
    if (!search_.replace(what, with, flags)) not_found(event.GetFindString());
  } else if (type == wxEVT_FIND_REPLACE_ALL) {
    if (search_.replace_all(what, with, flags) == 0) not_found(event.GetFindString());
  }
}

}  // namespace harbix::editor::ui
