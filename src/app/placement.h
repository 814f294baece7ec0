#pragma once
// The main frame's placement as config.ini keeps it: [default] is_maximized ("True" or
// anything else) and last_rect ("x,y,width,height"; height 0 means nothing saved).

#include <optional>
#include <string>

#include "app/ini_file.h"

namespace harbix::app {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Placement {
  bool maximized = false;
  std::optional<Rect> rect;  // nothing: centre the frame at its default size
};

// Reads the placement; a malformed rectangle counts as nothing saved.
Placement read_placement(const IniFile& config);
// Stores it: last_rect as four integers joined by commas, is_maximized "True"/"False".
void store_placement(IniFile& config, const Rect& rect, bool maximized);

}  // namespace harbix::app
