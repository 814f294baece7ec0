#include "velnor/options.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <map>

#include "app/text.h"

namespace harbix::velnor {
namespace {

bool to_int(std::string_view text, int& value) {
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc{} && p == text.data() + text.size() && !text.empty();
}

using Setter = std::function<void(Options&, std::string_view name, std::string_view value)>;

Setter text(std::string Options::*field) {
  return [field](Options& o, std::string_view, std::string_view v) { o.*field = std::string(v); };
}
Setter flag(bool Options::*field) {
  return [field](Options& o, std::string_view, std::string_view v) { o.*field = parse_bool(v); };
}
Setter integer(int Options::*field) {
  return [field](Options& o, std::string_view name, std::string_view v) {
    int value = 0;
    if (!to_int(v, value))
      throw StartError("Option '" + std::string(name) + "' is required to be an integer ('" + std::string(v) +
                       "' given)");
    o.*field = value;
  };
}

const std::map<std::string, Setter, std::less<>>& setters() {
  static const std::map<std::string, Setter, std::less<>> table{
      {"debug", flag(&Options::debug)},          {"policy", text(&Options::policy)},
      {"hostfile", text(&Options::hostfile)},    {"syshostfile", text(&Options::syshostfile)},
      {"tdstream", text(&Options::tdstream)},    {"redirect", flag(&Options::redirect)},
      {"fbidhttp", flag(&Options::fbidhttp)},    {"xheaders", flag(&Options::xheaders)},
      {"xsrf", flag(&Options::xsrf)},            {"origin", text(&Options::origin)},
      {"wpintvl", integer(&Options::wpintvl)},   {"delay", integer(&Options::delay)},
      {"maxconn", integer(&Options::maxconn)},   {"font", text(&Options::font)},
      {"encoding", text(&Options::encoding)},    {"certfile", text(&Options::certfile)},
      {"keyfile", text(&Options::keyfile)},      {"sslport", integer(&Options::sslport)},
      {"secretfile", text(&Options::secretfile)},
  };
  return table;
}

}  // namespace

bool parse_bool(std::string_view text) {
  static const char* const kFalse[] = {"false", "0", "f", "no", "n", "off"};
  std::string v = app::to_lower(text);
  return std::ranges::none_of(kFalse, [&](const char* f) { return v == f; });
}

void apply_switches(Options& options, const std::vector<std::string>& switches) {
  for (const std::string& arg : switches) {
    std::string_view s = arg;
    if (!s.starts_with("--")) throw StartError("Unrecognized command line argument: '" + arg + "'");
    s.remove_prefix(2);
    auto eq = s.find('=');
    std::string_view name = s.substr(0, eq);
    std::string normalised(name);
    std::ranges::replace(normalised, '-', '_');
    auto it = setters().find(normalised);
    if (it == setters().end()) throw StartError("Unrecognized command line option: '" + std::string(name) + "'");
    if (eq == std::string_view::npos) {
      // A bare boolean switch means true, as "--debug" reads.
      if (normalised == "debug" || normalised == "redirect" || normalised == "fbidhttp" ||
          normalised == "xheaders" || normalised == "xsrf") {
        it->second(options, normalised, "true");
        continue;
      }
      throw StartError("Option '" + std::string(name) + "' needs a value");
    }
    it->second(options, normalised, s.substr(eq + 1));
  }
}

int listen_port(std::string_view wssh_port) {
  wssh_port = app::trim(wssh_port);
  int port = 0;
  if (to_int(wssh_port, port) && port >= 1 && port <= 65535) return port;
  return 8888;
}

}  // namespace harbix::velnor
