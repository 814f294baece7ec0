#pragma once
// config.ini: reading and writing single settings, the colour triple, and loading the
// settings into the shared state at start-up.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/globals.h"
#include "app/ini_file.h"

namespace harbix::app {

inline constexpr std::string_view kConfigFile = "config.ini";

class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses `file` into `parser` (a fresh one by default) and returns the value.
// Throws ConfigError when the section or key is missing.
std::string get_config(std::string_view section, std::string_view key,
                       const std::filesystem::path& file = kConfigFile);
std::string get_config(std::string_view section, std::string_view key, const std::filesystem::path& file,
                       IniFile& parser);
// Parses `file`, sets the value and rewrites the whole file.
void set_config(std::string_view section, std::string_view key, std::string_view value,
                const std::filesystem::path& file = kConfigFile);
void set_config(std::string_view section, std::string_view key, std::string_view value,
                const std::filesystem::path& file, IniFile& parser);

// A decimal integer, blanks and tabs around it allowed. Throws std::invalid_argument otherwise.
int parse_int(std::string_view text);

// "(r, g, b)": the first and last character are dropped, the rest split at commas.
// Throws std::invalid_argument for anything else.
Rgb parse_colour(std::string_view text);

// Desktop folder + separator + "harbixdownload".
std::string default_download_path();

// Loads `config` (the main frame's parsed copy of `file`) into `globals`, every setting of
// the table that has a shared-state field. An empty download_path becomes the default folder
// and `config` is written back to `file` at once, unless the copy's read failed.
// Missing or malformed values are logged at ERROR and leave a usable default.
void init_config(IniFile& config, const std::filesystem::path& file = kConfigFile);

}  // namespace harbix::app
