#pragma once
// An IPv4 address as the program handles them: four dotted decimal parts 0..255 (leading
// zeros allowed, as users type them), held as one 32-bit value so that ranges, masks and
// sorting are plain arithmetic.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace harbix::app {

struct Ipv4 {
  std::uint32_t value = 0;

  // Exactly four dotted parts 0..255 of at most three digits, nothing else.
  static std::optional<Ipv4> parse(std::string_view text);
  // Only the form text() writes, without leading zeros: what a network address must look
  // like where another program reads it after us ("010.0.0.1" is 8.0.0.1 to some of them).
  static std::optional<Ipv4> parse_canonical(std::string_view text);
  std::string text() const;  // "a.b.c.d" without leading zeros
  friend auto operator<=>(const Ipv4&, const Ipv4&) = default;
};

}  // namespace harbix::app
