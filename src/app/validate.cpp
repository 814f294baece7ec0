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

bool is_host_name(std::string_view text) {
  if (text.empty() || text.size() > 253) return false;
  for (;;) {
    std::size_t dot = text.find('.');
    std::string_view label = text.substr(0, dot);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    if (!all(label, [](char c) { return ascii_alnum(c) || c == '-'; })) return false;
    if (dot == std::string_view::npos) return true;
    text.remove_prefix(dot + 1);
  }
}

bool is_domain_name(std::string_view text) {
  if (text.empty() || text.size() > 128) return false;
  return all(text, [](char c) { return ascii_alnum(c) || c == '-' || c == '_'; });
}

bool is_https_url_with_host(std::string_view text) {
  constexpr std::string_view scheme = "https://";
  if (text.size() > 4096 || text.substr(0, scheme.size()) != scheme) return false;
  std::string_view rest = text.substr(scheme.size());
  std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  std::string_view host = authority, port;
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    if (!all(authority.substr(1, close - 1), [](char c) { return hex(c) || c == ':' || c == '.'; })) return false;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') return false;
    port = after.empty() ? after : after.substr(1);
    if (!after.empty() && port.empty()) return false;
  } else {
    std::size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
      if (port.empty()) return false;
    }
    if (!is_host_name(host)) return false;
  }
  if (!port.empty() && (port.size() > 5 || !all(port, [](char c) { return c >= '0' && c <= '9'; }) ||
                        std::stoi(std::string(port)) > 65535))
    return false;
  // RFC 3986's unreserved and reserved characters and "%" of escapes; nothing a shell, an
  // HTML attribute or a browser's command line would read differently.
  return all(tail, [](char c) {
    return ascii_alnum(c) || std::string_view("-._~:/?#[]@!$&()*+,;=%").find(c) != std::string_view::npos;
  });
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
