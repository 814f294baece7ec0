#pragma once
// Character encodings the terminal page can decode: the shell's `locale charmap` names and
// the names an operator may force with the `encoding` option.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace harbix::velnor {

// The canonical name (one a browser's TextDecoder accepts) of a known encoding, matched
// without regard to case, "-", "_" and blanks ("UTF8", "utf_8" -> "utf-8";
// "ANSI_X3.4-1968" -> "ascii"); nullopt for an unknown one.
std::optional<std::string> canonical_encoding(std::string_view name);

// Turns what a page types (UTF-8) into the bytes a shell of that canonical encoding reads:
// set for the Chinese national encodings, unset (type as it is) for the others.
std::function<std::string(std::string_view)> input_encoder(std::string_view canonical);

}  // namespace harbix::velnor
