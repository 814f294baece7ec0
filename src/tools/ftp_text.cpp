#include "tools/ftp_text.h"

#include "platform/text.h"

namespace harbix::tools {

bool is_strict_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // The length of the sequence and the range of its second byte: the narrow ranges after
    // E0, ED, F0 and F4 are what leave out overlong forms, surrogates and code points above
    // U+10FFFF; C0, C1 and F5 to FF never lead.
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf)
      length = 2;
    else if (lead == 0xe0)
      length = 3, low = 0xa0;
    else if (lead == 0xed)
      length = 3, high = 0x9f;
    else if (lead >= 0xe1 && lead <= 0xef)
      length = 3;
    else if (lead == 0xf0)
      length = 4, low = 0x90;
    else if (lead >= 0xf1 && lead <= 0xf3)
      length = 4;
    else if (lead == 0xf4)
      length = 4, high = 0x8f;
    else
      return false;
    if (length - 1 > text.size() - i - 1) return false;
    const auto second = static_cast<unsigned char>(text[i + 1]);
    if (second < low || second > high) return false;
    for (std::size_t k = 2; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return false;
    i += length;
  }
  return true;
}

std::optional<std::string> wire_to_utf8(std::string_view bytes, FtpEncoding encoding) {
  if (encoding == FtpEncoding::utf8) {
    if (!is_strict_utf8(bytes)) return std::nullopt;
    return std::string(bytes);
  }
  auto text = platform::gbk_to_utf8(bytes);
  if (text && !is_strict_utf8(*text)) return std::nullopt;
  return text;
}

std::string utf8_to_wire(std::string_view text, FtpEncoding encoding) {
  if (encoding == FtpEncoding::utf8) return std::string(text);
  return platform::utf8_to_gbk(text);
}

}  // namespace harbix::tools
