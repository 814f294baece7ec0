// The start-up checks, in the order the server runs them; each failure is a StartError
// whose text follows "Velnor server error: " in error.log.

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

#include "app/text.h"
#include "velnor/encoding.h"
#include "velnor/server.h"

namespace harbix::velnor {
namespace {

std::string quote_path(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

std::optional<Font> pick_font(const std::filesystem::path& folder, const std::string& name) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec))
    throw StartError("No such file or directory: " + quote_path(folder));
  auto font_of = [](const std::string& file) {
    return Font{file.substr(0, file.find('.')), "static/css/fonts/" + file};
  };
  if (!name.empty()) {
    std::filesystem::path file = folder / name;
    if (!std::filesystem::is_regular_file(file, ec)) throw StartError("Font file " + quote_path(file) + " not found");
    return font_of(name);
  }
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::string file = entry.path().filename().string();
    if (!file.starts_with(".") && entry.is_regular_file(ec)) files.push_back(file);
  }
  if (files.empty()) return std::nullopt;
  std::ranges::sort(files);
  return font_of(files.front());
}

std::shared_ptr<boost::asio::ssl::context> tls_context(const Options& o) {
  if (o.certfile.empty() && o.keyfile.empty()) return nullptr;
  if (o.certfile.empty()) throw StartError("certfile is not provided");
  if (o.keyfile.empty()) throw StartError("keyfile is not provided");
  std::error_code ec;
  for (const std::string& f : {o.certfile, o.keyfile})
    if (!std::filesystem::is_regular_file(f, ec)) throw StartError("File " + quote_path(f) + " does not exist");
  namespace ssl = boost::asio::ssl;
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                   ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
  try {
    ctx->use_certificate_chain_file(o.certfile);
    ctx->use_private_key_file(o.keyfile, ssl::context::pem);
  } catch (const boost::system::system_error& e) {
    throw StartError(e.what());
  }
  return ctx;
}

std::set<std::string> trusted_downstream(const std::string& list) {
  std::set<std::string> out;
  for (std::string_view item : app::split(list, ',')) {
    item = app::trim(item, " ");
    if (item.empty()) continue;
    if (!is_ip_address(item)) throw StartError("Invalid ip address '" + std::string(item) + "'");
    out.insert(std::string(item));
  }
  return out;
}

std::string read_secret(const std::string& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) throw StartError("File " + quote_path(file) + " does not exist");
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string secret(app::trim(text));
  // It travels as a WebSocket subprotocol token and in an address's fragment.
  bool plain = std::ranges::all_of(secret, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
  });
  if (secret.size() < 16 || !plain)
    throw StartError("Secret file " + quote_path(file) + " must hold at least 16 letters, digits, '-' or '_'");
  return secret;
}

}  // namespace

Settings prepare_settings(const Options& options, const std::filesystem::path& base_dir, int port) {
  Settings s;
  s.options = options;
  s.base_dir = base_dir;
  s.port = port;

  if (!options.encoding.empty()) {
    auto canonical = canonical_encoding(options.encoding);
    if (!canonical) throw StartError("Unknown character encoding '" + options.encoding + "'.");
    s.forced_encoding = *canonical;
  }

  MissingKeyPolicy policy = parse_policy(options.policy);
  std::filesystem::path user_file = options.hostfile.empty() ? base_dir / "known_hosts" : std::filesystem::path(options.hostfile);
  s.host_keys = std::make_shared<HostKeyPolicy>(policy, user_file, options.syshostfile);

  s.font = pick_font(s.static_dir() / "css" / "fonts", options.font);
  s.origin = parse_origin_policy(options.origin, options.debug);

  s.tls = tls_context(options);
  s.trusted_downstream = trusted_downstream(options.tdstream);
  s.delay = std::chrono::seconds(options.delay > 0 ? options.delay : 3);
  if (!options.secretfile.empty()) s.secret = read_secret(options.secretfile);
  return s;
}

}  // namespace harbix::velnor
