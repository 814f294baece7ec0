#pragma once
// Credential tokens: passwords stored in the settings files as Fernet tokens under the
// installation's key. The key is made once per installation (32 random bytes) in a key
// file only the user can read, in the program's data folder. Thread-safe.

#include <filesystem>
#include <string>
#include <string_view>

namespace harbix::app {

// The key file: <data folder>/fernet.key.
std::filesystem::path installation_key_file();

// The installation key, read from its file, created there on first use.
// Throws std::runtime_error with the reason when the key can neither be read nor made.
std::string installation_key();

// Token of `text` under the installation key.
std::string encrypt_message(std::string_view text);
// Text of a token under the installation key; throws InvalidToken for anything else.
std::string decrypt_message(std::string_view token);

// How stored credentials are read: empty stays empty; a valid token gives its text;
// anything else (a password typed into the file as plain text) is the credential itself.
std::string read_credential(std::string_view stored);
// The same for the stored value of the named setting; a value that has the form of a token
// but fails its check (a file copied from another installation, whose key differs) is still
// taken as typed text, and an ERROR names the setting (never the value) so the cause of the
// failing logins can be found.
std::string read_credential(std::string_view stored, std::string_view setting);

// Whether the text has the form of a token (URL-safe Base64 of a version-0x80 token with
// whole cipher blocks), whatever key made it.
bool looks_like_token(std::string_view text);

// Forget the cached key so the next use reads the key file again (tests switch data folders).
void reset_installation_key_cache();

}  // namespace harbix::app
