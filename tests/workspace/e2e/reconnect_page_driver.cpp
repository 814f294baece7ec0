// The SSH side of the browser test of a terminal page whose link is lost and comes back
// (tests/e2e/reconnect_page.mjs): one registered session as the workspace holds it, logged in
// through a fault relay in front of a lab host, with a short keepalive, and the web terminal
// server whose pages take over its shell.
//   reconnect_page_driver <host> <port> <user> <password>   (in a folder with config.ini)
// Prints "url <terminal page address>" once ready. Then, one request per input line:
//   "freeze" / "pass"  -> the relay stops relaying / relays again; answers "ok"
//   "console"          -> "console 1" while a page shows the session's shell, else "console 0"
//   "connected"        -> "connected 1" while the session is logged in, else "connected 0"
// The server runs until the input ends.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "app/globals.h"
#include "ssh/ssh_client.h"
#include "support/fault_relay.h"
#include "velnor/start.h"
#include "workspace/terminal_url.h"

int main(int argc, char** argv) {
  using namespace harbix;
  if (argc != 5) {
    std::cerr << "usage: reconnect_page_driver <host> <port> <user> <password>\n";
    return 2;
  }
  const std::string user = argv[3], password = argv[4];
  test::FaultRelay relay(argv[1], std::stoi(argv[2]), "127.0.0.6");
  const std::string host = relay.address(), port = std::to_string(relay.port());
  // A frozen link is given up after three unanswered keepalives a second apart.
  app::globals.keepalive = 1;
  app::globals.timeout = 10;
  auto session = std::make_shared<ssh::sshClient>(host, ssh::Port(port), user, password);
  session->connect(10);
  app::globals.multi_ssh_conn.insert(host, session);

  velnor::BackendConfig backend;
  backend.registry = &app::globals.multi_ssh_conn;
  backend.login_settings = [] { return velnor::LoginSettings{10, {}}; };
  velnor::Settings settings = velnor::program_settings();
  backend.host_keys = settings.host_keys;
  auto* server = new velnor::Server(std::move(settings), std::make_shared<velnor::SshBackend>(backend));
  server->listen();
  workspace::set_terminal_server(workspace::TerminalServer{server->port(), server->settings().secret});
  std::thread([server] { server->run(); }).detach();

  std::cout << "url " << workspace::terminal_url(host, port, user, password) << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "freeze") {
      relay.freeze();
      std::cout << "ok" << std::endl;
    } else if (line == "pass") {
      relay.pass();
      std::cout << "ok" << std::endl;
    } else if (line == "console") {
      bool taken;
      {
        std::lock_guard lock(app::globals.multi_ssh_conn.mutex());
        taken = session->console;
      }
      std::cout << "console " << (taken ? 1 : 0) << std::endl;
    } else if (line == "connected") {
      std::cout << "connected " << (session->is_connected() ? 1 : 0) << std::endl;
    }
  }
  std::fflush(stdout);
  std::_Exit(0);
}
