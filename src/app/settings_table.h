#pragma once
// Every setting of config.ini, described once: where the file keeps it, what form its value
// has, which shared-state field holds it and where the settings dialog edits it. Loading,
// storing and the dialog all walk this table, so a new setting is one entry in it.
// The table is constant; the functions touching `globals` follow its threading rules.

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "app/globals.h"
#include "app/ini_file.h"

namespace harbix::app {

enum class SettingKind {
  Text,        // stored as typed
  Integer,     // decimal integer
  Bool,        // "True" or "False"
  Rect,        // x,y,width,height as decimal integers
  Colour,      // "(r, g, b)", see parse_colour
  Folder,      // a local folder
  Port,        // a decimal TCP port, kept as text and checked where it is used
  ServerUrl,   // "http(s)://host[:port]", checked where it is used
  Credential,  // a credential token; a value that is no token for this installation is the credential itself
  Md5Hex,      // 32 lower-case hexadecimal characters, stored as is
  Choice,      // one of the setting's `choices`, stored by its value
};

// One value a Choice setting can take, and what the settings dialog calls it.
struct SettingChoice {
  std::string_view value;
  std::string_view label;
};

// The shared-state field a setting is loaded into, if any.
using StateField = std::variant<std::monostate, std::atomic<int> SharedState::*, Shared<std::string> SharedState::*,
                                Shared<Rgb> SharedState::*, std::atomic<bool> SharedState::*>;

enum class DialogPage { None, Session, Vdi, Terminal };

// Where the settings dialog shows a setting. Rows are ordered by `row` within their page;
// a group box holds the rows that name it, in that order.
struct DialogPlace {
  DialogPage page = DialogPage::None;
  int row = 0;
  std::string_view group{};
  std::string_view label{};
  int min_width = 0;
  int min = 0, max = 0;  // the range of an integer's spin control
};

struct Setting {
  std::string_view name{};  // the shared-state field's name, and the key of a settings form
  std::string_view section{};
  std::string_view key{};
  SettingKind kind = SettingKind::Text;
  StateField field{};
  // Used when the file lacks the key or holds a malformed value.
  std::string_view fallback{};
  // Older files do not have it: a missing key is no error.
  bool may_be_missing = false;
  // An empty value is replaced by this at start-up and the file is written at once.
  std::string (*empty_default)() = nullptr;
  DialogPlace dialog{};
  // A confirmed dialog stores the value but the program keeps the loaded one until the next start.
  bool next_start = false;
  std::span<const SettingChoice> choices{};  // a Choice's values, in the dialog's order
};

// Plain values by setting name: credentials decrypted, integers in decimal, colours as "(r, g, b)".
using SettingValues = std::map<std::string, std::string, std::less<>>;

std::span<const Setting> settings_table();
// The entry of that name; throws std::out_of_range for an unknown name.
const Setting& setting(std::string_view name);

// The plain value in the parsed copy, checked by its kind. A missing or malformed value is
// logged at ERROR (never a credential's value) and gives the fallback.
std::string read_setting(const IniFile& config, const Setting& s);
// Stores a plain value in the copy: a credential as the token of the value.
void store_setting(IniFile& config, const Setting& s, std::string_view value);

// The setting's shared-state value as plain text ("" when it has no field).
std::string state_value(const Setting& s);
// Assigns the plain value to the setting's field; throws std::invalid_argument when it does
// not have the form of the setting's kind.
void set_state_value(const Setting& s, std::string_view value);

// A credential setting whose stored value is typed plain text becomes its token; tokens,
// foreign ones included, and empty values stay as they are.
void seal_credentials(IniFile& config);

}  // namespace harbix::app
