#include "kit/look.h"

#include <clocale>
#include <cstring>

#include <wx/fontenum.h>
#include <wx/intl.h>
#include <wx/settings.h>
#include <wx/translation.h>

namespace harbix::kit {

wxString program_face() {
  static const wxString face = [] {
    const wxString wanted = wxString::FromUTF8("微软雅黑");
    if (wxFontEnumerator::IsValidFacename(wanted)) return wanted;
    for (const char* candidate : {"Noto Sans CJK SC", "Noto Sans SC", "WenQuanYi Micro Hei", "Source Han Sans SC"}) {
      if (wxFontEnumerator::IsValidFacename(candidate)) return wxString(candidate);
    }
    return wanted;  // the toolkit substitutes a face of the same family
  }();
  return face;
}

wxFont program_font(int point_size, bool bold) {
  if (point_size <= 0) point_size = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).GetPointSize();
  return wxFont(point_size, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL,
                bold ? wxFONTWEIGHT_BOLD : wxFONTWEIGHT_NORMAL, false, program_face());
}

void use_chinese() {
  static bool done = false;
  if (done) return;
  done = true;
#ifndef __WXMSW__
  // Texts in the sources are UTF-8; the C library converts them for the toolkit, so its
  // character type must be UTF-8 even on a machine left in the "C" locale.
  const char* ctype = std::setlocale(LC_CTYPE, nullptr);
  if (!ctype || !std::strstr(ctype, "UTF-8")) std::setlocale(LC_CTYPE, "C.UTF-8");
#endif
  // Not wxLocale: it would need the system's zh_CN C locale, which a machine may lack; the
  // toolkit's own catalogues are all the stock labels need.
  auto* translations = new wxTranslations;
  translations->SetLanguage(wxLANGUAGE_CHINESE_SIMPLIFIED);
  translations->AddStdCatalog();
  wxTranslations::Set(translations);
}

}  // namespace harbix::kit
