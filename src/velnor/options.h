#pragma once
// The web terminal server's options: defaults, overridden by "--name=value" switches.
// Plain data, parsed once on the server thread before anything starts.

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace harbix::velnor {

// A start-up check failed; what() is the message that follows "Velnor server error: ".
class StartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Options {
  bool debug = false;
  std::string policy = "warning";
  std::string hostfile;
  std::string syshostfile;
  std::string tdstream;
  bool redirect = true;
  bool fbidhttp = true;
  // Proxy address headers name the client only where a proxy in front sets them: without one,
  // any caller could name itself any address.
  bool xheaders = false;
  bool xsrf = true;
  std::string origin = "same";
  int wpintvl = 0;
  int delay = 0;
  int maxconn = 20;
  std::string font;
  std::string encoding;
  std::string certfile;
  std::string keyfile;
  int sslport = 4433;
  // A file holding the key every login and WebSocket must show (the program's pages carry it in
  // their address's fragment); empty: none is asked for. A file rather than the key itself, as
  // a command line is readable by every user of the machine.
  std::string secretfile;
};

// Applies "--name=value" switches in order (a later one wins). Throws StartError for a
// switch that is not of that form, an unknown name, or a value of the wrong kind.
void apply_switches(Options& options, const std::vector<std::string>& switches);

// Booleans as switches: "false", "0", "f", "no", "n", "off" (any case) are false, everything
// else true.
bool parse_bool(std::string_view text);

// The port the plain-HTTP listener uses: the `wssh_port` text when it is a decimal port
// number, else 8888.
int listen_port(std::string_view wssh_port);

}  // namespace harbix::velnor
