#include "tools/ftp_text.h"

#include "platform/text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>

#include <cerrno>
#include <memory>
#endif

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

#ifdef _WIN32
std::string utf8_to_gbk(std::string_view text) {
  if (text.empty()) return {};
  int wide_len = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(wide_len), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), wide_len);
  int len = WideCharToMultiByte(936, 0, wide.data(), wide_len, nullptr, 0, "?", nullptr);
  std::string out(static_cast<std::size_t>(len), '\0');
  WideCharToMultiByte(936, 0, wide.data(), wide_len, out.data(), len, "?", nullptr);
  return out;
}
#else
std::string utf8_to_gbk(std::string_view text) {
  iconv_t cd = iconv_open("GBK", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(text);
  std::unique_ptr<void, int (*)(iconv_t)> guard(cd, iconv_close);
  std::string out;
  char* in = const_cast<char*>(text.data());
  std::size_t in_left = text.size();
  char buffer[4096];
  while (in_left > 0) {
    char* dst = buffer;
    std::size_t dst_left = sizeof buffer;
    std::size_t r = iconv(cd, &in, &in_left, &dst, &dst_left);
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    if (r != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    // A character GBK has no code for (or a broken sequence): one '?' for the whole character.
    out.push_back('?');
    std::size_t skip = 1;
    while (skip < in_left && (static_cast<unsigned char>(in[skip]) & 0xc0) == 0x80) ++skip;
    in += skip;
    in_left -= skip;
  }
  return out;
}
#endif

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
  return utf8_to_gbk(text);
}

}  // namespace harbix::tools
