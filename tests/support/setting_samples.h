#pragma once
// Values for every setting of the settings table, two per setting and different for each
// setting, so that a walk over the table also catches a value that lands in another setting.

#include <cstdio>
#include <string>

#include "app/credentials.h"
#include "app/ini_file.h"
#include "app/settings_table.h"

namespace harbix::test {

// `which` 0 or 1: the first or the second value of the setting at `index` of the table.
inline std::string setting_sample(const app::Setting& s, std::size_t index, int which) {
  const std::string name(s.name);
  const int n = static_cast<int>(index) + (which ? 30 : 5);
  switch (s.kind) {
    case app::SettingKind::Text:
      return (which ? "运维 %(a)s " : "user-") + name;
    case app::SettingKind::Integer:
      return std::to_string(n);  // inside the spin range 1..60
    case app::SettingKind::Bool:
      return which ? "True" : "False";
    case app::SettingKind::Rect:
      return std::to_string(n) + ",20,800,600";
    case app::SettingKind::Colour:
      return "(" + std::to_string(n) + ", " + std::to_string(200 - n) + ", 7)";
    case app::SettingKind::Folder:
      return (which ? "/tmp/下载 b/" : "/tmp/dl-") + name;
    case app::SettingKind::Port:
      return std::to_string(2000 + n);
    case app::SettingKind::ServerUrl:
      return (which ? "https://127.0.0.2:" : "http://127.0.0.1:") + std::to_string(8000 + n);
    case app::SettingKind::Credential:
      return (which ? "新密码 %s;" : "pw-") + name;
    case app::SettingKind::Md5Hex: {
      char hex[33];
      std::snprintf(hex, sizeof hex, "%08x%08x%08x%08x", n, 0xabcdefu, n * 7, 0x1234u);
      return hex;
    }
    case app::SettingKind::Choice:
      return std::string(s.choices[which ? s.choices.size() - 1 : 1 % s.choices.size()].value);
  }
  return {};
}

// A settings file holding the first value of every setting. Credentials alternate between a
// token and plain text typed into the file; both are read as the credential.
inline app::IniFile file_of_first_samples() {
  app::IniFile ini;
  auto table = app::settings_table();
  bool token = true;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const app::Setting& s = table[i];
    std::string value = setting_sample(s, i, 0);
    if (s.kind == app::SettingKind::Credential) {
      if (token) value = app::encrypt_message(value);
      token = !token;
    }
    ini.set(s.section, s.key, value);
  }
  return ini;
}

}  // namespace harbix::test
