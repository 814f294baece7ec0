#include "kit/mSTC.h"

#include <algorithm>

#include <wx/fontenum.h>

namespace harbix::kit {

namespace {

// Pango draws characters the face lacks from a fallback font, on that font's own baseline: in a
// Latin-only face a line with Chinese sits lower than the others. Where the system has a
// monospaced face with both, the rows stay even.
wxString text_face() {
#ifndef __WXMSW__
  static const wxString face = [] {
    for (const char* candidate : {"Noto Sans Mono CJK SC", "WenQuanYi Zen Hei Mono", "Droid Sans Mono"})
      if (wxFontEnumerator::IsValidFacename(candidate)) return wxString(candidate);
    return wxString("Courier New");
  }();
  return face;
#else
  return "Courier New";
#endif
}

}  // namespace

mSTC::mSTC(wxWindow* parent, int lex) : wxStyledTextCtrl(parent, wxID_ANY) {
  SetMarginType(0, wxSTC_MARGIN_NUMBER);
  SetMarginWidth(0, 14);
  SetMarginWidth(1, 0);
  SetCaretForeground(wxColour(0, 0, 255));
  if (lex == python) set_python();
  else if (lex == xml) set_xml();
  else if (lex == shell) set_shell();
  else SetLexer(wxSTC_LEX_NULL);
  StyleSetFaceName(wxSTC_STYLE_DEFAULT, text_face());
  StyleSetSize(wxSTC_STYLE_DEFAULT, 9);
  Bind(wxEVT_STC_CHANGE, [this](wxStyledTextEvent& e) {
    SetMarginWidth(0, line_number_width());
    e.Skip();
  });
}

int mSTC::line_number_width() {
  return std::max(10, TextWidth(wxSTC_STYLE_LINENUMBER, wxString::Format("%d ", GetLineCount())));
}

void mSTC::AppendText(const wxString& text) {
  const bool read_only = GetReadOnly();
  SetReadOnly(false);
  wxStyledTextCtrl::AppendText(text);
  SetReadOnly(read_only);
}

void mSTC::set_python() {
  SetLexer(wxSTC_LEX_PYTHON);
  StyleSetSpec(wxSTC_P_DEFAULT, "fore:#000000");
  StyleSetSpec(wxSTC_P_COMMENTLINE, "fore:#007F00");
  StyleSetSpec(wxSTC_P_COMMENTBLOCK, "fore:#007F00");
  StyleSetSpec(wxSTC_P_NUMBER, "fore:#007F7F");
  StyleSetSpec(wxSTC_P_STRING, "fore:#7F007F");
  StyleSetSpec(wxSTC_P_CHARACTER, "fore:#7F007F");
  StyleSetSpec(wxSTC_P_WORD, "fore:#00007F,bold");
  StyleSetSpec(wxSTC_P_TRIPLE, "fore:#7F0000");
  StyleSetSpec(wxSTC_P_TRIPLEDOUBLE, "fore:#7F0000");
  StyleSetSpec(wxSTC_P_CLASSNAME, "fore:#0000FF,bold");
  StyleSetSpec(wxSTC_P_DEFNAME, "fore:#0000FF,bold");
  StyleSetSpec(wxSTC_P_STRINGEOL, "fore:#000000,size:10,eol");
  StyleSetFaceName(wxSTC_P_STRINGEOL, text_face());
}

void mSTC::set_xml() {
  SetLexer(wxSTC_LEX_XML);
  StyleSetSpec(wxSTC_H_DEFAULT, "fore:#000000");
  StyleSetSpec(wxSTC_H_TAG, "fore:#00007F,bold");
  StyleSetSpec(wxSTC_H_TAGUNKNOWN, "fore:#00007F,bold");
  StyleSetSpec(wxSTC_H_TAGEND, "fore:#00007F,bold");
  StyleSetSpec(wxSTC_H_ATTRIBUTE, "fore:#007F7F");
  StyleSetSpec(wxSTC_H_ATTRIBUTEUNKNOWN, "fore:#007F7F");
  StyleSetSpec(wxSTC_H_NUMBER, "fore:#007F7F");
  StyleSetSpec(wxSTC_H_DOUBLESTRING, "fore:#7F007F");
  StyleSetSpec(wxSTC_H_SINGLESTRING, "fore:#7F007F");
  StyleSetSpec(wxSTC_H_OTHER, "");
  StyleSetSpec(wxSTC_H_COMMENT, "fore:#007F00");
  StyleSetSpec(wxSTC_H_ENTITY, "fore:#7F0000");
  StyleSetSpec(wxSTC_H_XMLSTART, "fore:#7F0000");
}

void mSTC::set_shell() {
  SetLexer(wxSTC_LEX_BASH);
  StyleSetSpec(wxSTC_SH_DEFAULT, "fore:#000000");
  StyleSetSpec(wxSTC_SH_COMMENTLINE, "fore:#007F00");
  StyleSetSpec(wxSTC_SH_NUMBER, "fore:#007F7F");
  StyleSetSpec(wxSTC_SH_STRING, "fore:#7F007F");
  StyleSetSpec(wxSTC_SH_IDENTIFIER, "fore:#0000FF");
  StyleSetSpec(wxSTC_SH_OPERATOR, "fore:#7F0000");
  StyleSetSpec(wxSTC_SH_WORD, "fore:#BF0000,bold");
}

}  // namespace harbix::kit
