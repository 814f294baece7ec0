// Any byte stream cut into SFTP packets and decoded as replies either decodes or ends in a
// protocol error; nothing reads outside the input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ssh/error.h"
#include "ssh/sftp_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace harbix::ssh::sftp;
  try {
    Framer framer;
    framer.feed(std::string_view(reinterpret_cast<const char*>(data), size));
    while (auto p = framer.next()) {
      Reader r(p->body);
      switch (p->type) {
        case FXP_NAME: r.names(); break;
        case FXP_ATTRS: r.attrs(); break;
        case FXP_STATUS: parse_status(p->body); break;
        case FXP_VERSION:
          while (r.left() > 0) r.string(), r.string();
          break;
        default: r.string(); break;
      }
    }
  } catch (const harbix::ssh::Error& e) {
    if (e.kind() != harbix::ssh::Error::Kind::protocol) __builtin_trap();
  }
  return 0;
}
