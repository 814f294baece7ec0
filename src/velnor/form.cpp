#include "velnor/form.h"

#include "app/text.h"

namespace harbix::velnor {
namespace {

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `name="value"` or `name=value` among the ";"-separated parameters of a header value; the
// name compared exactly or, with `any_case`, without regard to case.
std::optional<std::string> param_value(std::string_view header, std::string_view name, bool any_case) {
  for (std::string_view part : app::split(header, ';')) {
    auto eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = app::trim(part.substr(0, eq));
    if (any_case ? !app::equals_ignoring_case(key, name) : key != name) continue;
    std::string_view v = app::trim(part.substr(eq + 1));
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return std::string(v);
  }
  return std::nullopt;
}

}  // namespace

std::string url_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+' && plus_is_space) {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 &&
               hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

Form parse_urlencoded(std::string_view text) {
  Form form;
  while (!text.empty()) {
    auto amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string name = url_decode(pair.substr(0, eq), true);
    std::string value = eq == std::string_view::npos ? std::string{} : url_decode(pair.substr(eq + 1), true);
    form.try_emplace(std::move(name), FormField{std::move(value), std::nullopt});
  }
  return form;
}

Form parse_multipart(std::string_view body, std::string_view boundary) {
  Form form;
  if (boundary.empty()) return form;
  std::string delimiter = "--" + std::string(boundary);
  std::size_t pos = body.find(delimiter);
  while (pos != std::string_view::npos) {
    pos += delimiter.size();
    if (body.substr(pos, 2) == "--") break;  // closing delimiter
    if (body.substr(pos, 2) == "\r\n") pos += 2;
    std::size_t headers_end = body.find("\r\n\r\n", pos);
    if (headers_end == std::string_view::npos) break;
    std::string_view headers = body.substr(pos, headers_end - pos);
    std::size_t content_start = headers_end + 4;
    std::size_t next = body.find("\r\n" + delimiter, content_start);
    if (next == std::string_view::npos) break;
    std::string_view content = body.substr(content_start, next - content_start);

    std::optional<std::string> name, filename;
    std::size_t hpos = 0;
    while (hpos <= headers.size()) {
      auto eol = headers.find("\r\n", hpos);
      std::string_view line = headers.substr(hpos, eol == std::string_view::npos ? std::string_view::npos : eol - hpos);
      auto colon = line.find(':');
      if (colon != std::string_view::npos) {
        if (app::equals_ignoring_case(app::trim(line.substr(0, colon)), "content-disposition")) {
          std::string_view value = line.substr(colon + 1);
          name = param_value(value, "name", true);
          filename = param_value(value, "filename", true);
        }
      }
      if (eol == std::string_view::npos) break;
      hpos = eol + 2;
    }
    if (name) form.try_emplace(*name, FormField{std::string(content), filename});
    pos = next + 2;
  }
  return form;
}

Form parse_form(std::string_view content_type, std::string_view body) {
  std::string type = app::to_lower(app::trim(content_type.substr(0, content_type.find(';'))));
  if (type == "application/x-www-form-urlencoded") return parse_urlencoded(body);
  if (type == "multipart/form-data") {
    auto boundary = param_value(content_type, "boundary", true);
    return parse_multipart(body, boundary.value_or(""));
  }
  return {};
}

std::optional<std::string> cookie_value(std::string_view header, std::string_view name) {
  return param_value(header, name, false);
}

std::string_view query_of(std::string_view target) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  return target.substr(q + 1, target.find('#', q) - q - 1);
}

std::string_view path_of(std::string_view target) { return target.substr(0, target.find_first_of("?#")); }

}  // namespace harbix::velnor
