#pragma once
// Entry point of the web terminal server: runs it on the calling thread until the process
// ends. The standalone program calls it on its main thread; the main window runs the same
// steps through its WebTerminal (app/ui/web_terminal.h), which can also stop the server.

#include <filesystem>
#include <string>
#include <vector>

#include "velnor/server.h"
#include "velnor/ssh_backend.h"

namespace harbix::velnor {

// Reads the options (defaults, then the "--name=value" switches), the `wssh_port` setting
// of config.ini in the working folder, checks everything and serves. A failure is logged
// as "Velnor server error: <message>" at ERROR and ends only this call. `base` replaces
// the program's folder as the home of the page's data (tests). `backend` brings the
// session registry and the login settings of the caller; its host keys and encoding come
// from the options.
void start(const std::vector<std::string>& switches = {}, const std::filesystem::path& base = {},
           BackendConfig backend = {});

// The folder holding velnor/templates, velnor/static and known_hosts: the program's own.
std::filesystem::path base_folder();

// A key for the program's pages of one run: 32 random bytes in hex.
std::string draw_secret();

// The settings the program serves its own pages with: `options` (defaults and the program's
// switches), the `wssh_port`
// setting of config.ini in the working folder, a key drawn now that every login and
// WebSocket must show, and a free loopback port when another program holds the configured
// one. Throws StartError like prepare_settings.
Settings program_settings(const Options& options = {}, const std::filesystem::path& base = {});

}  // namespace harbix::velnor
