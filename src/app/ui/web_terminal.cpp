#include "app/ui/web_terminal.h"

#include <cstdio>

#include "app/globals.h"
#include "app/logging.h"
#include "app/settings.h"
#include "ssh/root.h"
#include "velnor/options.h"
#include "velnor/server.h"
#include "velnor/ssh_backend.h"
#include "velnor/start.h"
#include "workspace/terminal_look.h"
#include "workspace/terminal_url.h"

namespace harbix::app::ui {

void WebTerminal::start(std::vector<std::string> switches, std::filesystem::path base) {
  std::lock_guard lock(mutex_);
  if (thread_.joinable()) return;
  stopping_ = false;
  thread_ = std::thread([this, switches = std::move(switches), base = std::move(base)] { serve(switches, base); });
}

// On the server's thread. The steps of velnor::start, with the server in reach of stop(), a
// key for this run's pages and, when another program holds `wssh_port`, a port of our own:
// the tabs' addresses name the port this server holds, never one it does not.
void WebTerminal::serve(const std::vector<std::string>& switches, const std::filesystem::path& base) {
  try {
    velnor::Options options;
    try {
      velnor::apply_switches(options, switches);
    } catch (const velnor::StartError& e) {
      // A mistyped switch: tell the person who typed it, who may never look into error.log.
      std::fprintf(stderr, "Velnor server error: %s\n", e.what());
      throw;
    }
    velnor::Settings settings = velnor::program_settings(options, base);
    // Each page load reads the settings, so that the dialog's changes reach the next tab.
    settings.page_look = [] { return workspace::look_json(workspace::terminal_look()); };
    velnor::BackendConfig config;
    config.host_keys = settings.host_keys;
    config.forced_encoding = settings.forced_encoding;
    // The workspace's sessions may be taken over, and each login reads the shared settings
    // when it runs (on the login threads), so that the settings dialog's changes apply to it.
    config.registry = &globals.multi_ssh_conn;
    config.login_settings = [] { return velnor::LoginSettings{globals.timeout.load(), ssh::su_settings()}; };
    velnor::Server server(std::move(settings), std::make_shared<velnor::SshBackend>(std::move(config)));
    server.listen();
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      server_ = &server;
      workspace::set_terminal_server(workspace::TerminalServer{server.port(), server.settings().secret});
    }
    server.run();
    std::lock_guard lock(mutex_);
    workspace::set_terminal_server(std::nullopt);
    server_ = nullptr;
  } catch (const std::exception& e) {
    workspace::set_terminal_server(std::nullopt);
    logger()->error("Velnor server error: {}", e.what());
  }
}

void WebTerminal::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // No tab may be sent to the port once it is being given up.
    workspace::set_terminal_server(std::nullopt);
    if (server_) server_->stop();  // under the lock: the server cannot be gone meanwhile
  }
  if (thread_.joinable()) thread_.join();
}

}  // namespace harbix::app::ui
