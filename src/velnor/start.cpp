#include "velnor/start.h"

#include <openssl/rand.h>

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

std::string draw_secret() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw StartError("no random bytes for the pages' key");
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

namespace {
std::string configured_port() {
  try {
    return app::get_config("deskora", "wssh_port");
  } catch (const std::exception&) {
    return {};  // no setting: the server's own default port
  }
}
}  // namespace

Settings program_settings(const Options& options, const std::filesystem::path& base) {
  Settings settings = prepare_settings(options, base.empty() ? base_folder() : base, listen_port(configured_port()));
  settings.secret = draw_secret();
  settings.any_port_if_taken = true;
  return settings;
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
    Settings settings = prepare_settings(options, base.empty() ? base_folder() : base, listen_port(configured_port()));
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
