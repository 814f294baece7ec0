#pragma once
// Section heading: a centred title over a tapering gradient underline. A vertical layout
// (box sizer); owners add their rows below the heading.

#include <wx/sizer.h>
#include <wx/stattext.h>

namespace harbix::kit {

class mLine;

class mStaticBox : public wxBoxSizer {
 public:
  explicit mStaticBox(wxWindow* parent, const wxString& label = "");
  wxStaticText* title;
  mLine* line;
};

}  // namespace harbix::kit
