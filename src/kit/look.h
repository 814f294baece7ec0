#pragma once
// The program's look shared by every kit control: the program font with its CJK face, the
// shared background colour, colour conversions, and the Chinese user-interface language.
// GUI thread only.

#include <wx/colour.h>
#include <wx/font.h>
#include <wx/string.h>

#include "app/globals.h"

namespace harbix::kit {

inline wxColour to_colour(app::Rgb c) { return wxColour(c.r, c.g, c.b); }
// The shared background colour of panels, pages and popups.
inline wxColour bgcolor() { return to_colour(app::globals.bgcolor); }

// "微软雅黑" where it is installed, else an installed CJK face of the same (sans) family.
wxString program_face();
// The program font: default family, normal style, bold (or normal) weight, not underlined,
// the program face; point_size <= 0 means the system's normal size.
wxFont program_font(int point_size = 0, bool bold = true);

// Makes the toolkit use its Chinese (zh_CN) catalogues, stock labels included, whatever the
// machine's locale. Call once after the application object exists; later calls do nothing.
void use_chinese();

}  // namespace harbix::kit
