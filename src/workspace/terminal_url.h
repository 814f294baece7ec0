#pragma once
// What a terminal tab loads and how it is labelled. The web terminal server answers only to
// Host 127.0.0.1 (a page under another name is refused), so the address is always that one;
// its port is the one the program's server actually holds, and the key of this run travels
// in the address's fragment, which the browser keeps to the page and never sends.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harbix::workspace {

// The program's own web terminal server as its pages reach it.
struct TerminalServer {
  int port = 0;        // the port it listens on
  std::string secret;  // the key its logins and WebSockets must show; empty: none
};

// Set by whoever runs the server once it listens, cleared (nullopt) before it stops. Any thread.
void set_terminal_server(std::optional<TerminalServer> server);
std::optional<TerminalServer> terminal_server();

// What a tab loads while the program holds no server: nothing, and no password anywhere.
inline constexpr const char* kNoTerminalServer = "about:blank";

// "http://127.0.0.1:<port>/?hostname=..&port=..&username=..&password=..[&totp=..]#secret=<key>"
// with the password as standard Base64 of its UTF-8; a character that would end a value early
// or break the address ("&", "#", "%", blanks, controls, non-ASCII) is percent-encoded.
std::string terminal_url(const TerminalServer& server, std::string_view host, std::string_view port,
                         std::string_view username, std::string_view password, std::string_view totp = {});
// The same for the server the program runs now; kNoTerminalServer when it runs none.
std::string terminal_url(std::string_view host, std::string_view port, std::string_view username,
                         std::string_view password, std::string_view totp = {});

// One value of the page's query: what would end it early or break the address, percent-encoded.
std::string query_value(std::string_view text);

// Standard Base64 (with "+", "/" and "=" padding).
std::string base64_encode(std::string_view bytes);

// get_copy_increate_label: "<host>-<n>" with the smallest n >= 1 that no tab label of the
// form "<host>-<digits>" uses (10.0.0.5, 10.0.0.5-1, 10.0.0.5-3 -> 10.0.0.5-2).
std::string copy_label(std::string_view host, const std::vector<std::string>& tab_labels);

}  // namespace harbix::workspace
