// The SSH side of the browser test of broadcasting (tests/e2e/broadcast_page.mjs): one
// registered session as the workspace holds it, the web terminal server that may take over
// its shell, and the walk of "全部会话" on request.
//   broadcast_page_driver <host> <port> <user> <password>   (in a folder with config.ini)
// Prints "url <terminal page address>" once ready. Then, one request per input line:
//   "console"      -> "console 1" once a page has taken the session's shell over, else "console 0"
//   "send <text>"  -> the text through the broadcast walk, then "sent <online count>"
// The server runs until the input ends.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/globals.h"
#include "app/settings.h"
#include "ssh/ssh_client.h"
#include "velnor/start.h"
#include "workspace/broadcast.h"
#include "workspace/terminal_url.h"

int main(int argc, char** argv) {
  using namespace harbix;
  if (argc != 5) {
    std::cerr << "usage: broadcast_page_driver <host> <port> <user> <password>\n";
    return 2;
  }
  const std::string host = argv[1], port = argv[2], user = argv[3], password = argv[4];
  auto session = std::make_shared<ssh::sshClient>(host, ssh::Port(port), user, password);
  session->connect(10);
  app::globals.multi_ssh_conn.insert(host, session);

  velnor::BackendConfig backend;
  backend.registry = &app::globals.multi_ssh_conn;
  backend.login_settings = [] { return velnor::LoginSettings{10, {}}; };
  // As the program serves its pages: a key of this run, on the configured port. Runs for as
  // long as the process does.
  velnor::Settings settings = velnor::program_settings();
  backend.host_keys = settings.host_keys;
  auto* server = new velnor::Server(std::move(settings), std::make_shared<velnor::SshBackend>(backend));
  server->listen();
  workspace::set_terminal_server(workspace::TerminalServer{server->port(), server->settings().secret});
  std::thread([server] { server->run(); }).detach();

  std::cout << "url " << workspace::terminal_url(host, port, user, password) << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "console") {
      bool taken;
      {
        std::lock_guard lock(app::globals.multi_ssh_conn.mutex());
        taken = session->console;
      }
      std::cout << "console " << (taken ? 1 : 0) << std::endl;
    } else if (line.starts_with("send ")) {
      const auto result =
          workspace::broadcast_all(app::globals.multi_ssh_conn.snapshot(), workspace::command_lines(line.substr(5)),
                                   [](const std::string&, workspace::Ball) {});
      std::cout << "sent " << result.online << std::endl;
    }
  }
  // The server's thread never ends by itself.
  std::fflush(stdout);
  std::_Exit(0);
}
