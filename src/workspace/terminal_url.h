#pragma once
// What a terminal tab loads and how it is labelled. The web terminal server answers only to
// Host 127.0.0.1 (a page under another name is refused), so the address is always that one.

#include <string>
#include <string_view>
#include <vector>

namespace harbix::workspace {

// "http://127.0.0.1:<wssh_port>/?hostname=..&port=..&username=..&password=.." with the
// password as standard Base64 of its UTF-8; a character that would end a value early or
// break the address ("&", "#", "%", blanks, controls, non-ASCII) is percent-encoded.
std::string terminal_url(std::string_view wssh_port, std::string_view host, std::string_view port,
                         std::string_view username, std::string_view password);
// The page without a session: "http://127.0.0.1:<wssh_port>".
std::string terminal_home_url(std::string_view wssh_port);

// One value of the page's query: what would end it early or break the address, percent-encoded.
std::string query_value(std::string_view text);

// Standard Base64 (with "+", "/" and "=" padding).
std::string base64_encode(std::string_view bytes);

// get_copy_increate_label: "<host>-<n>" with the smallest n >= 1 that no tab label of the
// form "<host>-<digits>" uses (10.0.0.5, 10.0.0.5-1, 10.0.0.5-3 -> 10.0.0.5-2).
std::string copy_label(std::string_view host, const std::vector<std::string>& tab_labels);

}  // namespace harbix::workspace
