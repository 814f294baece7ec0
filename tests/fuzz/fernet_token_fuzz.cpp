// Any text handed to the token decoder is either refused with InvalidToken or decrypts;
// nothing else may happen (no crash, no other exception, no read past the input).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/fernet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const harbix::app::Fernet key("cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=");
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    key.decrypt(text);
  } catch (const harbix::app::InvalidToken&) {
  }
  try {
    auto bytes = harbix::app::base64url_decode(text);
    if (harbix::app::base64url_encode(bytes) != text) __builtin_trap();  // decoding is strict: one spelling
  } catch (const harbix::app::InvalidToken&) {
  }
  return 0;
}
