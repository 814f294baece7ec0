#include "platform/text.h"

#include <iconv.h>

#include <cerrno>
#include <memory>

namespace harbix::platform {

std::string native_to_utf8(std::string_view text) { return std::string(text); }
std::string utf8_to_native(std::string_view text) { return std::string(text); }

namespace {

// Converts with iconv from `from` to `to`. A byte sequence the target has no code for (or a
// broken one) ends the conversion with nullopt, or, with `replace`, becomes one '?' for the
// whole UTF-8 character; nullopt too when the system lacks the conversion.
std::optional<std::string> convert(const char* to, const char* from, std::string_view bytes, bool replace) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::unique_ptr<void, int (*)(iconv_t)> guard(cd, iconv_close);
  std::string out;
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  char buffer[4096];
  while (in_left > 0) {
    char* dst = buffer;
    std::size_t dst_left = sizeof buffer;
    std::size_t r = iconv(cd, &in, &in_left, &dst, &dst_left);
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    // A full buffer is the only failure to go on from unchanged.
    if (r != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    if (!replace) return std::nullopt;
    out.push_back('?');
    std::size_t skip = 1;
    while (skip < in_left && (static_cast<unsigned char>(in[skip]) & 0xc0) == 0x80) ++skip;
    in += skip;
    in_left -= skip;
  }
  return out;
}

}  // namespace

// A bad or cut-off sequence is not GBK.
std::optional<std::string> gbk_to_utf8(std::string_view bytes) { return convert("UTF-8", "GBK", bytes, false); }

// A character GBK has no code for becomes '?'; without the conversion the text stays as it is.
std::string utf8_to_gbk(std::string_view text) {
  return convert("GBK", "UTF-8", text, true).value_or(std::string(text));
}

}  // namespace harbix::platform
