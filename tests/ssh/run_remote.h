#pragma once
// Output of one command on its own channel of a test's connection.

#include <string>

#include "ssh/channel.h"
#include "ssh/transport.h"

namespace harbix::test {

inline std::string run(ssh::Transport& t, const std::string& command) {
  auto ch = t.open_session();
  ch->exec(command);
  ch->send_eof();
  std::string out;
  char buf[4096];
  while (std::size_t n = ch->read(buf, sizeof buf)) out.append(buf, n);
  return out;
}

}  // namespace harbix::test
