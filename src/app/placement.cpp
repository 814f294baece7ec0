#include "app/placement.h"

#include <charconv>
#include <vector>

#include "app/settings_table.h"
#include "app/text.h"

namespace harbix::app {
namespace {

std::optional<int> to_int(std::string_view s) {
  s = trim(s, " ");
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

Placement read_placement(const IniFile& config) {
  Placement p;
  const Setting& maximized = setting("is_maximized");
  const Setting& last_rect = setting("last_rect");
  if (config.get(maximized.section, maximized.key).value_or("") == "True") {
    p.maximized = true;
    return p;
  }
  std::string text = config.get(last_rect.section, last_rect.key).value_or("");
  std::vector<std::string_view> parts = split(text, ',');
  if (parts.size() != 4) return p;
  auto x = to_int(parts[0]), y = to_int(parts[1]), w = to_int(parts[2]), h = to_int(parts[3]);
  if (!x || !y || !w || !h || *h == 0) return p;
  p.rect = Rect{*x, *y, *w, *h};
  return p;
}

void store_placement(IniFile& config, const Rect& rect, bool maximized) {
  store_setting(config, setting("last_rect"),
                std::to_string(rect.x) + "," + std::to_string(rect.y) + "," + std::to_string(rect.width) + "," +
                    std::to_string(rect.height));
  store_setting(config, setting("is_maximized"), maximized ? "True" : "False");
}

}  // namespace harbix::app
