#include "tools/ftp_text.h"

#include "platform/text.h"


namespace harbix::tools {

namespace {

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t more;
    if (c < 0x80)
      more = 0;
    else if ((c >> 5) == 0x6)
      more = 1;
    else if ((c >> 4) == 0xe)
      more = 2;
    else if ((c >> 3) == 0x1e)
      more = 3;
    else
      return false;
    if (more > text.size() - i - 1) return false;
    for (std::size_t k = 1; k <= more; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return false;
    i += more + 1;
  }
  return true;
}


}  // namespace

std::optional<std::string> wire_to_utf8(std::string_view bytes, FtpEncoding encoding) {
  if (encoding == FtpEncoding::utf8) {
    if (!valid_utf8(bytes)) return std::nullopt;
    return std::string(bytes);
  }
  return platform::gbk_to_utf8(bytes);
}

std::string utf8_to_wire(std::string_view text, FtpEncoding encoding) {
  if (encoding == FtpEncoding::utf8) return std::string(text);
  return platform::utf8_to_gbk(text);
}

}  // namespace harbix::tools
