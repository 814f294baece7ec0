#include "velnor/encoding.h"

#include <map>

#include "app/text.h"
#include "platform/text.h"

namespace harbix::velnor {
namespace {

std::string squash(std::string_view name) {
  std::string out;
  for (char c : name)
    if (c != '-' && c != '_' && c != ' ') out += c;
  return app::to_lower(out);
}

const std::map<std::string, std::string>& table() {
  static const std::map<std::string, std::string> t = [] {
    std::map<std::string, std::string> m;
    auto add = [&](std::string canonical, std::initializer_list<const char*> aliases) {
      m[squash(canonical)] = canonical;
      for (const char* a : aliases) m[squash(a)] = canonical;
    };
    add("utf-8", {"utf8", "u8", "cp65001"});
    add("ascii", {"us-ascii", "ansi_x3.4-1968", "ansi_x3.4-1986", "iso646-us", "646", "cp367"});
    add("gbk", {"cp936", "ms936", "936"});
    add("gb2312", {"euc-cn", "euccn"});
    add("gb18030", {"gb18030-2000"});
    add("big5", {"big5-tw", "csbig5", "cp950"});
    add("big5-hkscs", {"big5hkscs", "hkscs"});
    add("euc-jp", {"eucjp", "ujis"});
    add("shift_jis", {"sjis", "shiftjis", "s_jis", "cp932", "ms932"});
    add("iso-2022-jp", {"csiso2022jp"});
    add("euc-kr", {"euckr", "cp949", "uhc", "ks_c_5601-1987"});
    add("koi8-r", {"cskoi8r"});
    add("koi8-u", {});
    add("utf-16le", {"utf16le"});
    add("utf-16be", {"utf16be"});
    add("iso-8859-1", {"latin1", "latin-1", "l1", "iso8859-1", "8859", "cp819"});
    for (int n : {2, 3, 4, 5, 6, 7, 8, 9, 10, 13, 14, 15, 16}) {
      std::string name = "iso-8859-" + std::to_string(n);
      add(name, {});
      m[squash("iso8859-" + std::to_string(n))] = name;
    }
    for (int n = 1250; n <= 1258; ++n) {
      std::string name = "windows-" + std::to_string(n);
      add(name, {});
      m[squash("cp" + std::to_string(n))] = name;
    }
    add("tis-620", {"tis620"});
    add("ibm866", {"cp866"});
    return m;
  }();
  return t;
}

}  // namespace

std::optional<std::string> canonical_encoding(std::string_view name) {
  auto it = table().find(squash(name));
  if (it == table().end()) return std::nullopt;
  return it->second;
}

std::function<std::string(std::string_view)> input_encoder(std::string_view canonical) {
  // GBK's codes are those of GB2312 and a subset of GB18030's, so GBK bytes suit all three
  // for the characters they share.
  if (canonical == "gbk" || canonical == "gb2312" || canonical == "gb18030")
    return [](std::string_view typed) { return platform::utf8_to_gbk(typed); };
  return {};
}

}  // namespace harbix::velnor
