#pragma once
// The URL trace chooser: the prefixes of the URL trace table in a one-column list; the
// caller reads the chosen row after "确定". GUI thread only.

#include <optional>

#include <wx/dialog.h>

class wxListCtrl;

namespace harbix::vdi::ui {

class api_trace_dlg : public wxDialog {
 public:
  explicit api_trace_dlg(wxWindow* parent);
  // The selected row's index in the URL trace table, if any.
  std::optional<std::size_t> selection() const;

  wxListCtrl* list;
};

}  // namespace harbix::vdi::ui
