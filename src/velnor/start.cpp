#include "velnor/start.h"

#include <cstdio>

#include "app/logging.h"
#include "app/settings.h"
#include "platform/folders.h"
#include "velnor/server.h"
#include "velnor/ssh_backend.h"

namespace harbix::velnor {

std::filesystem::path base_folder() {
  auto folder = platform::program_folder();
  return folder.empty() ? std::filesystem::current_path() : folder;
}

void start(const std::vector<std::string>& switches, const std::filesystem::path& base, BackendConfig backend) {
  try {
    Options options;
    try {
      apply_switches(options, switches);
    } catch (const StartError& e) {
      // A mistyped switch: tell the person who typed it, who may never look into error.log.
      std::fprintf(stderr, "Velnor server error: %s\n", e.what());
      throw;
    }
    std::string wssh_port;
    try {
      wssh_port = app::get_config("deskora", "wssh_port");
    } catch (const std::exception&) {
      // No setting: the server's own default port.
    }
    Settings settings = prepare_settings(options, base.empty() ? base_folder() : base, listen_port(wssh_port));
    backend.host_keys = settings.host_keys;
    backend.forced_encoding = settings.forced_encoding;
    Server server(std::move(settings), std::make_shared<SshBackend>(std::move(backend)));
    server.listen();
    server.run();
  } catch (const std::exception& e) {
    app::logger()->error("Velnor server error: {}", e.what());
  }
}

}  // namespace harbix::velnor
