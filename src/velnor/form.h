#pragma once
// Request data parsing: query strings, URL-encoded and multipart form bodies, cookies.
// Pure functions over text.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace harbix::velnor {

struct FormField {
  std::string value;
  std::optional<std::string> filename;  // set for an uploaded file
};
// First value wins for a repeated name.
using Form = std::map<std::string, FormField, std::less<>>;

// Percent-decoding; with `plus_is_space`, "+" becomes a blank (form bodies, queries).
std::string url_decode(std::string_view text, bool plus_is_space);
Form parse_urlencoded(std::string_view text);
// The form of a multipart/form-data body; fields without a name are skipped. Malformed
// bodies give the fields read so far.
Form parse_multipart(std::string_view body, std::string_view boundary);
// The form of a request body by its Content-Type (URL-encoded or multipart); other types
// give an empty form.
Form parse_form(std::string_view content_type, std::string_view body);
// "a=1; b=2" -> value of `name`.
std::optional<std::string> cookie_value(std::string_view header, std::string_view name);
// The query part of a request target ("/ws?id=1" -> "id=1").
std::string_view query_of(std::string_view target);
std::string_view path_of(std::string_view target);

}  // namespace harbix::velnor
