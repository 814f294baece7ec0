#pragma once
// Trimming, case and splitting of the texts the program parses: protocol words, header
// values, settings keys, shell prompts and command output. ASCII only, so the result never
// depends on the process's locale; bytes above 0x7f pass unchanged. Callable from any thread.

#include <string>
#include <string_view>
#include <vector>

namespace harbix::app {

// The white space of the C locale: blank, tab, line feed, vertical tab, form feed, return.
inline constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

// `text` without the leading and trailing characters that are in `blanks`.
std::string_view trim(std::string_view text, std::string_view blanks = kWhiteSpace);

std::string to_lower(std::string_view text);
// Equal when compared letter by letter without regard to ASCII case.
bool equals_ignoring_case(std::string_view a, std::string_view b);

// Every piece between separators, empty ones included: "a,,b" -> {"a", "", "b"}, "" -> {""}.
// The pieces point into `text`.
std::vector<std::string_view> split(std::string_view text, char separator);

}  // namespace harbix::app
