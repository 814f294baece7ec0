#pragma once
// What the settings dialog edits, and how confirming it takes effect: the shared state takes
// the values at once (except the web terminal port, which the running server keeps until the
// next start) and the main frame's copy of config.ini gets them, credentials as tokens.
// The dialog's settings are those of the table with a dialog place.

#include <filesystem>

#include "app/ini_file.h"
#include "app/settings.h"
#include "app/settings_table.h"

namespace harbix::app {

// Plain values of the dialog's settings, by setting name.
using SettingsForm = SettingValues;

// Whether the dialog shows the setting.
bool in_settings_dialog(const Setting& s);

// The dialog's initial values, from the shared state; integers kept in their spin range.
SettingsForm settings_form_from_globals();

// Applies a confirmed dialog and rewrites `file` from `config`. Integers are kept in their
// spin range; a setting the form lacks keeps its value. Every credential of the file ends up
// as a token, the ones the dialog does not show included. Throws std::invalid_argument, with
// nothing changed, for an integer that is no number.
void apply_settings(const SettingsForm& form, IniFile& config, const std::filesystem::path& file = kConfigFile);

}  // namespace harbix::app
