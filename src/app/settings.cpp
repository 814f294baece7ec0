#include "app/settings.h"

#include <charconv>
#include <vector>

#include "app/credentials.h"
#include "app/logging.h"
#include "app/text.h"
#include "app/utils.h"

namespace harbix::app {
namespace {

int parse_int(std::string_view text) {
  text = trim(text, " \t");
  int v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || p != text.data() + text.size()) throw std::invalid_argument("not an integer: " + std::string(text));
  return v;
}

// Values init_config falls back to when the distributed config.ini lacks one.
struct Fallback {
  int timeout = 10;
  int max_thread = 10;
  Rgb f_colour{0, 0, 0};
  Rgb b_colour{255, 255, 255};
};

std::string value_or(const IniFile& config, std::string_view section, std::string_view key) {
  if (auto v = config.get(section, key)) return *v;
  logger()->error("config.ini has no key {} in section [{}]", key, section);
  return {};
}

int int_or(const IniFile& config, std::string_view section, std::string_view key, int fallback) {
  std::string text = value_or(config, section, key);
  try {
    return parse_int(text);
  } catch (const std::exception&) {
    if (!text.empty()) logger()->error("config.ini [{}] {} is not a number: {}", section, key, text);
    return fallback;
  }
}

Rgb colour_or(const IniFile& config, std::string_view key, Rgb fallback) {
  std::string text = value_or(config, "ssh", key);
  try {
    return parse_colour(text);
  } catch (const std::exception&) {
    if (!text.empty()) logger()->error("config.ini [ssh] {} is not a colour: {}", key, text);
    return fallback;
  }
}

std::string credential_or_empty(const IniFile& config, std::string_view key) {
  try {
    return read_credential(value_or(config, "deskora", key), "config.ini [deskora] " + std::string(key));
  } catch (const std::exception& e) {
    logger()->error("config.ini [deskora] {} cannot be read: {}", key, e.what());
    return {};
  }
}

}  // namespace

std::string get_config(std::string_view section, std::string_view key, const std::filesystem::path& file) {
  IniFile parser;
  return get_config(section, key, file, parser);
}

std::string get_config(std::string_view section, std::string_view key, const std::filesystem::path& file,
                       IniFile& parser) {
  parser.read(file);
  if (!parser.has_section(section))
    throw ConfigError(file.string() + ": no section [" + std::string(section) + "]");
  auto value = parser.get(section, key);
  if (!value) throw ConfigError(file.string() + ": no key " + std::string(key) + " in [" + std::string(section) + "]");
  return *value;
}

void set_config(std::string_view section, std::string_view key, std::string_view value,
                const std::filesystem::path& file) {
  IniFile parser;
  set_config(section, key, value, file, parser);
}

void set_config(std::string_view section, std::string_view key, std::string_view value,
                const std::filesystem::path& file, IniFile& parser) {
  parser.read(file);
  parser.set(section, key, value);
  parser.write(file);
}

Rgb parse_colour(std::string_view text) {
  if (text.size() < 2) throw std::invalid_argument("not a colour triple: " + std::string(text));
  std::string_view inner = text.substr(1, text.size() - 2);
  std::vector<int> parts;
  std::size_t pos = 0;
  while (true) {
    std::size_t comma = inner.find(',', pos);
    parts.push_back(parse_int(inner.substr(pos, comma == std::string_view::npos ? comma : comma - pos)));
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  if (parts.size() != 3) throw std::invalid_argument("not a colour triple: " + std::string(text));
  for (int p : parts)
    if (p < 0 || p > 255) throw std::invalid_argument("colour part out of range: " + std::string(text));
  return {parts[0], parts[1], parts[2]};
}

std::string default_download_path() {
  return (std::filesystem::path(get_desktop_path()) / "harbixdownload").string();
}

void init_config(IniFile& config, const std::filesystem::path& file) {
  const Fallback fallback;
  globals.timeout = int_or(config, "ssh", "timeout", fallback.timeout);
  globals.max_thread = int_or(config, "ssh", "max_thread", fallback.max_thread);
  globals.ssh_f_colour = colour_or(config, "f_colour", fallback.f_colour);
  globals.ssh_b_colour = colour_or(config, "b_colour", fallback.b_colour);
  globals.vdi_root_pwd = credential_or_empty(config, "vdi_root_pwd");
  globals.docker_port = value_or(config, "deskora", "docker_port");
  globals.vdi_user = value_or(config, "deskora", "vdi_user");
  globals.vdi_user_pwd = credential_or_empty(config, "vdi_user_pwd");
  globals.vdi_mysql_pwd = credential_or_empty(config, "mysql_pwd");
  globals.wssh_port = value_or(config, "deskora", "wssh_port");

  std::string download = config.get("ssh", "download_path").value_or("");
  if (download.empty()) {
    try {
      download = default_download_path();
      config.set("ssh", "download_path", download);
      // A copy whose read failed stays in memory only (the reader has said why).
      if (!config.read_failed()) config.write(file);
    } catch (const std::exception& e) {
      logger()->error("the default download folder could not be stored: {}", e.what());
    }
  }
  globals.download_path = download;
}

}  // namespace harbix::app
