#include "platform/text.h"

namespace harbix::platform {

std::string native_to_utf8(std::string_view text) { return std::string(text); }
std::string utf8_to_native(std::string_view text) { return std::string(text); }

}  // namespace harbix::platform
