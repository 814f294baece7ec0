#pragma once
// Conversion between the system's default text encoding (what the settings files, saved
// commands and error.log are written in) and the UTF-8 the program uses inside.
// On Linux the default encoding is UTF-8 and both are the identity.

#include <optional>
#include <string>
#include <string_view>

namespace harbix::platform {

std::string native_to_utf8(std::string_view text);
std::string utf8_to_native(std::string_view text);

// GBK (code page 936) bytes as UTF-8; nullopt when the bytes are not valid GBK.
std::optional<std::string> gbk_to_utf8(std::string_view bytes);
// UTF-8 as GBK bytes; a character GBK has no code for (or a broken sequence) becomes one "?".
std::string utf8_to_gbk(std::string_view text);

}  // namespace harbix::platform
