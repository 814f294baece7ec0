#include "vdi/ui/api_trace_dlg.h"

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>

#include "vdi/vdi_log.h"

namespace harbix::vdi::ui {

api_trace_dlg::api_trace_dlg(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, wxString::FromUTF8("url请求错误追踪"), wxDefaultPosition, wxSize(400, 300)) {
  SetBackgroundColour(*wxWHITE);
  list =
      new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_NO_HEADER | wxLC_SINGLE_SEL);
  list->AppendColumn("url", wxLIST_FORMAT_LEFT, 360);
  long row = 0;
  for (const auto& trace : vdi::url_traces())
    list->InsertItem(row++, wxString::FromUTF8(trace.prefix.data(), trace.prefix.size()));
  auto* ok = new wxButton(this, wxID_OK, wxString::FromUTF8("确定"));
  auto* cancel = new wxButton(this, wxID_CANCEL, wxString::FromUTF8("取消"));
  for (auto* b : {ok, cancel}) b->SetBackgroundColour(*wxWHITE);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(ok);
  buttons->AddSpacer(10);
  buttons->Add(cancel);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(list, 1, wxEXPAND | wxALL, 5);
  sizer->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxBOTTOM, 5);
  SetSizer(sizer);
  CentreOnParent();
}

std::optional<std::size_t> api_trace_dlg::selection() const {
  const long row = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  if (row < 0) return std::nullopt;
  return std::size_t(row);
}

}  // namespace harbix::vdi::ui
