#pragma once
// The text encoding of an FTP control connection. File names travel in it; inside, the
// server works in UTF-8 (what the file system takes here). Any thread.

#include <optional>
#include <string>
#include <string_view>

namespace harbix::tools {

enum class FtpEncoding { gbk, utf8 };

// Whether `text` is well-formed UTF-8 as the standard defines it: no overlong forms, no
// surrogates (U+D800 to U+DFFF, which only UTF-16 may carry), nothing above U+10FFFF, nothing
// cut off.
bool is_strict_utf8(std::string_view text);

// What a client sent, as UTF-8; nullopt when the bytes are not valid in `encoding`.
std::optional<std::string> wire_to_utf8(std::string_view bytes, FtpEncoding encoding);
// UTF-8 text for the client; characters `encoding` cannot carry become '?'.
std::string utf8_to_wire(std::string_view text, FtpEncoding encoding);

}  // namespace harbix::tools
