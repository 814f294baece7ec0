#include "app/settings_form.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace harbix::app {
namespace {

bool is_md5_hex(std::string_view text) {
  return text.size() == 32 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string in_range(const Setting& s, const std::string& value) {
  if (s.kind != SettingKind::Integer) return value;
  return std::to_string(std::clamp(parse_int(value), s.dialog.min, s.dialog.max));
}

}  // namespace

bool in_settings_dialog(const Setting& s) { return s.dialog.page != DialogPage::None; }

SettingsForm settings_form_from_globals() {
  SettingsForm f;
  for (const Setting& s : settings_table())
    if (in_settings_dialog(s)) f[std::string(s.name)] = in_range(s, state_value(s));
  return f;
}

void apply_settings(const SettingsForm& form, IniFile& config, const std::filesystem::path& file) {
  std::vector<std::pair<const Setting*, std::string>> values;
  for (const Setting& s : settings_table()) {
    if (!in_settings_dialog(s)) continue;
    auto it = form.find(s.name);
    if (it != form.end()) values.emplace_back(&s, in_range(s, it->second));
  }
  // Nothing is applied when one value is not in its form: a reset hash that the platform
  // would not recognise must never reach its user tables.
  for (const auto& [s, value] : values)
    if (s->kind == SettingKind::Md5Hex && !value.empty() && !is_md5_hex(value))
      throw std::invalid_argument(std::string(s->dialog.label) + " 须为32位小写十六进制字符");
  for (const auto& [s, value] : values) {
    if (!s->next_start) set_state_value(*s, value);
    store_setting(config, *s, value);
  }
  seal_credentials(config);
  config.write(file);
}

}  // namespace harbix::app
