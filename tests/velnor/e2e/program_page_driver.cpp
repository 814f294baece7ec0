// The web terminal server as the program runs it, for the browser test of who may use it
// (tests/e2e/program_page.mjs): a key of this run, config.ini's `wssh_port` or a free port
// when another program holds it, the root switch of the configured VDI user, and the tabs'
// address builder pointed at the server.
//   program_page_driver <host> <port> <user> <password>   (in a folder with config.ini)
// Prints "port <the port it holds>" and "url <the tab's address for that login>", then serves
// until its input ends.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "app/ini_file.h"
#include "app/logging.h"
#include "app/settings.h"
#include "app/settings_table.h"
#include "velnor/start.h"
#include "workspace/terminal_url.h"

int main(int argc, char** argv) {
  using namespace harbix;
  if (argc != 5) {
    std::cerr << "usage: program_page_driver <host> <port> <user> <password>\n";
    return 2;
  }
  app::setup_error_log();
  velnor::LoginSettings login;
  app::IniFile config;
  config.read(app::kConfigFile);
  login.timeout = std::atoi(app::read_setting(config, app::setting("timeout")).c_str());
  login.su.vdi_user = app::read_setting(config, app::setting("vdi_user"));
  login.su.root_password = app::read_setting(config, app::setting("vdi_root_pwd"));

  velnor::Settings settings = velnor::program_settings();
  velnor::BackendConfig backend;
  backend.host_keys = settings.host_keys;
  backend.login_settings = [login] { return login; };
  // Runs for as long as the process does.
  auto* server = new velnor::Server(std::move(settings), std::make_shared<velnor::SshBackend>(std::move(backend)));
  server->listen();
  workspace::set_terminal_server(workspace::TerminalServer{server->port(), server->settings().secret});
  std::thread([server] { server->run(); }).detach();

  std::cout << "port " << server->port() << "\n"
            << "url " << workspace::terminal_url(argv[1], argv[2], argv[3], argv[4]) << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
  }
  std::fflush(stdout);
  std::_Exit(0);
}
