#include "app/validate.h"

#include <algorithm>

#include "app/ipv4.h"
#include "app/utils.h"

namespace harbix::app {
namespace {

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

template <class Pred>
bool all(std::string_view s, Pred p) {
  return std::all_of(s.begin(), s.end(), p);
}

}  // namespace

bool is_ipv4(std::string_view text) { return Ipv4::parse(text).has_value(); }

bool is_mask(std::string_view text) { return checkmask(text); }

bool is_interface_name(std::string_view text) {
  if (text.empty() || text.size() > 15 || text == "." || text == ".." || text.front() == '-') return false;
  return all(text, [](char c) { return ascii_alnum(c) || c == '_' || c == '.' || c == ':' || c == '@' || c == '-'; });
}

bool is_identifier(std::string_view text) {
  if (text.empty() || text.size() > 128 || !(ascii_alnum(text.front()) || text.front() == '_')) return false;
  return all(text, [](char c) { return ascii_alnum(c) || c == '_' || c == '.' || c == '-'; });
}

bool is_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !hex(text[i])) return false;
  }
  return true;
}

bool is_safe_absolute_path(std::string_view text) {
  if (text.empty() || text.front() != '/' || text.size() > 4096) return false;
  if (!all(text, [](char c) { return ascii_alnum(c) || c == '_' || c == '.' || c == '+' || c == '-' || c == '/'; }))
    return false;
  if (text == "/") return true;
  std::string_view rest = text.substr(1);
  for (;;) {
    std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == "..") {
      // a trailing slash is allowed ("/var/log/"), an empty part elsewhere is not
      if (!(part.empty() && slash == std::string_view::npos)) return false;
    }
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

bool is_whole_number(std::string_view text) {
  return !text.empty() && text.size() <= 18 && all(text, [](char c) { return c >= '0' && c <= '9'; });
}

std::string shell_quote(std::string_view word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

}  // namespace harbix::app
