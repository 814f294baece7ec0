// Any bytes as one FTP control line: the command parser and the argument parsers either
// refuse or give values that hold their promises, the strict UTF-8 check agrees with a plain
// decoder, and no virtual path a client can make ever climbs above "/".
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tools/ftp_command.h"
#include "tools/ftp_path.h"
#include "tools/ftp_text.h"

namespace {

using namespace harbix::tools;

// The code points of `text` decoded the long way, then checked against the rules the strict
// check is meant to follow: shortest form, no surrogates, nothing above U+10FFFF.
bool reference_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length;
    std::uint32_t cp;
    if (lead < 0x80) {
      length = 1, cp = lead;
    } else if ((lead & 0xe0) == 0xc0) {
      length = 2, cp = lead & 0x1f;
    } else if ((lead & 0xf0) == 0xe0) {
      length = 3, cp = lead & 0x0f;
    } else if ((lead & 0xf8) == 0xf0) {
      length = 4, cp = lead & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3f);
    }
    static constexpr std::uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kShortest[length] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += length;
  }
  return true;
}

void check_virtual_path(std::string_view cwd, std::string_view arg) {
  const auto v = virtual_path(cwd, arg);
  if (!v) {
    if (arg.find('\0') == std::string_view::npos && cwd.find('\0') == std::string_view::npos) __builtin_trap();
    return;
  }
  if (v->empty() || v->front() != '/') __builtin_trap();
  if (*v != "/" && v->back() == '/') __builtin_trap();
  // Name by name: none empty, none "." or "..", no backslash left to act as a separator.
  std::size_t start = 1;
  while (start <= v->size() && *v != "/") {
    const auto end = std::min(v->find('/', start), v->size());
    const auto name = std::string_view(*v).substr(start, end - start);
    if (name.empty() || name == "." || name == ".." || name.find('\\') != std::string_view::npos) __builtin_trap();
    start = end + 1;
  }
  // Taken again from where it landed, it stays where it is.
  if (virtual_path("/", *v) != v) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto command = parse_command(line);
  for (char c : command.verb)
    if ((c >= 'a' && c <= 'z') || c == ' ') __builtin_trap();
  if (command.arg.size() > size || command.verb.size() > size) __builtin_trap();
  const std::string_view arg = command.arg;

  if (auto p = parse_port(arg)) {
    // Four numbers of 0..255 and a port they make: the address must read back as dotted.
    int dots = 0;
    for (char c : p->address) {
      if (c == '.')
        ++dots;
      else if (c < '0' || c > '9')
        __builtin_trap();
    }
    if (dots != 3) __builtin_trap();
  }
  if (auto e = parse_eprt(arg)) {
    if (e->address.empty() || e->address.size() > arg.size()) __builtin_trap();
  }
  if (auto offset = parse_offset(arg)) {
    if (std::to_string(*offset).size() > arg.size()) __builtin_trap();
  }
  if (auto chmod = parse_site_chmod(arg)) {
    if (chmod->mode > 07777 || chmod->path.empty()) __builtin_trap();
  }
  const auto listed = listing_path(arg);
  if (listed.size() > arg.size() || (!listed.empty() && listed.front() == '-')) __builtin_trap();

  const bool strict = is_strict_utf8(arg);
  if (strict != reference_utf8(arg)) __builtin_trap();
  const auto utf8 = wire_to_utf8(arg, FtpEncoding::utf8);
  if (utf8.has_value() != strict || (utf8 && *utf8 != arg)) __builtin_trap();
  if (const auto gbk = wire_to_utf8(arg, FtpEncoding::gbk)) {
    if (!is_strict_utf8(*gbk)) __builtin_trap();
    check_virtual_path("/a/b", *gbk);
  }
  check_virtual_path("/", arg);
  check_virtual_path("/deep/er", arg);
  if (strict) {
    try {
      if (path_to_utf8(path_from_utf8(arg)) != arg) __builtin_trap();
    } catch (const FtpNameError&) {
      __builtin_trap();
    }
  }
  (void)quoted_path_reply(257, arg, "created.");
  return 0;
}
