#pragma once
// Source-code text control: line numbers in margin 0 (widened to fit the line count after
// every change), a blue caret, and Python, XML or shell colouring.

#include <wx/stc/stc.h>

namespace harbix::kit {

class mSTC : public wxStyledTextCtrl {
 public:
  enum Lexer { plain = 0, shell = 1, xml = 2, python = 3 };
  explicit mSTC(wxWindow* parent, int lex = plain);

  // Appends also while the control is read-only, leaving it read-only.
  void AppendText(const wxString& text) override;
  // The line-number margin's width for the current line count.
  int line_number_width();

 private:
  void set_python();
  void set_xml();
  void set_shell();
};

}  // namespace harbix::kit
