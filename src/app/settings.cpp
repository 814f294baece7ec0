#include "app/settings.h"

#include <charconv>
#include <vector>

#include "app/logging.h"
#include "app/settings_table.h"
#include "app/text.h"
#include "app/utils.h"

namespace harbix::app {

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

int parse_int(std::string_view text) {
  text = trim(text, " \t");
  int v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || p != text.data() + text.size()) throw std::invalid_argument("not an integer: " + std::string(text));
  return v;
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
  for (const Setting& s : settings_table()) {
    if (std::holds_alternative<std::monostate>(s.field)) continue;
    std::string value = read_setting(config, s);
    if (value.empty() && s.empty_default) {
      try {
        value = s.empty_default();
        config.set(s.section, s.key, value);
        // A copy whose read failed stays in memory only (the reader has said why).
        if (!config.read_failed()) config.write(file);
      } catch (const std::exception& e) {
        logger()->error("the default of [{}] {} could not be stored: {}", s.section, s.key, e.what());
      }
    }
    try {
      set_state_value(s, value);
    } catch (const std::exception& e) {
      logger()->error("config.ini [{}] {} cannot be used: {}", s.section, s.key, e.what());
    }
  }
}

}  // namespace harbix::app
