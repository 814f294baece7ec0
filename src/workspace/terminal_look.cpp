#include "workspace/terminal_look.h"

#include <algorithm>
#include <cstdio>

namespace harbix::workspace {

namespace {

std::string hex(const app::Rgb& c) {
  char buf[8];
  auto part = [](int v) { return std::clamp(v, 0, 255); };
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", part(c.r), part(c.g), part(c.b));
  return buf;
}

// A JSON string: quotes, backslashes and control characters escaped; other bytes as they are.
std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(c));
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

TerminalLook terminal_look() {
  using app::globals;
  return {globals.term_font_family.get(), globals.term_font_size.load(), globals.term_scrollback.load(),
          globals.ssh_f_colour.get(), globals.ssh_b_colour.get()};
}

std::string look_json(const TerminalLook& look) {
  return "{\"font_family\":" + json_string(look.font_family) + ",\"font_size\":" + std::to_string(look.font_size) +
         ",\"scrollback\":" + std::to_string(look.scrollback) + ",\"foreground\":\"" + hex(look.foreground) +
         "\",\"background\":\"" + hex(look.background) + "\"}";
}

std::string tab_encoding(std::string_view setting) {
  if (setting == "utf-8" || setting == "gbk") return std::string(setting);
  return {};
}

std::string with_encoding(std::string url, std::string_view encoding) {
  if (encoding.empty()) return url;
  const std::size_t hash = url.find('#');
  const std::size_t at = hash == std::string::npos ? url.size() : hash;
  const bool has_query = url.find('?') < at;
  url.insert(at, std::string(has_query ? "&" : "?") + "encoding=" + std::string(encoding));
  return url;
}

}  // namespace harbix::workspace
