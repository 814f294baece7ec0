// Parsing any text and writing it back gives a file that parses to the same content.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  harbix::app::IniFile first;
  first.parse(std::string_view(reinterpret_cast<const char*>(data), size));
  harbix::app::IniFile second;
  second.parse(first.to_text());
  if (second.to_text() != first.to_text()) __builtin_trap();
  return 0;
}
