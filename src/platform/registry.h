#pragma once
// Per-user registry values (Windows only; Linux builds have no registry and never call this).

#ifdef _WIN32
#include <cstdint>
#include <string>

namespace harbix::platform {

// Whether HKEY_CURRENT_USER\<key_path> can be opened for reading.
bool user_registry_key_exists(const std::wstring& key_path);

// Creates HKEY_CURRENT_USER\<key_path> and sets one DWORD value in it.
// Throws std::system_error with the system's message on failure.
void create_user_registry_dword(const std::wstring& key_path, const std::wstring& value_name,
                                std::uint32_t value);

// The text of a REG_SZ/REG_EXPAND_SZ value under HKEY_CURRENT_USER, as UTF-8, with
// environment references such as %USERPROFILE% expanded.
// Throws std::system_error when the value is missing.
std::string read_user_registry_text(const std::wstring& key_path, const std::wstring& value_name);

}  // namespace harbix::platform
#endif
