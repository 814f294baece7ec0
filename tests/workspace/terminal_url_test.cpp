#include <gtest/gtest.h>

#include "workspace/terminal_url.h"

namespace harbix::workspace {
namespace {

TEST(TerminalUrlTest, LoopbackAddressWithTheSessionAndItsBase64Password) {
  struct Case {
    const char* host;
    const char* user;
    const char* password;
    const char* url;
  } const cases[] = {
      {"10.0.0.5", "root", "secret",
       "http://127.0.0.1:8866/?hostname=10.0.0.5&port=2222&username=root&password=c2VjcmV0"},
      {"10.0.0.5", "root", "", "http://127.0.0.1:8866/?hostname=10.0.0.5&port=2222&username=root&password="},
      // UTF-8 bytes of the password, standard alphabet with "+", "/" and padding left readable.
      {"h", "u", "密码>?", "http://127.0.0.1:8866/?hostname=h&port=2222&username=u&password=5a+G56CBPj8="},
      {"h", "u", "ab?", "http://127.0.0.1:8866/?hostname=h&port=2222&username=u&password=YWI/"},
      // What would end a value or the address early travels percent-encoded.
      {"host name", "a&password=x#", "p",
       "http://127.0.0.1:8866/?hostname=host%20name&port=2222&username=a%26password=x%23&password=cA=="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(terminal_url("8866", c.host, "2222", c.user, c.password), c.url);
  }
  EXPECT_EQ(terminal_home_url("8866"), "http://127.0.0.1:8866");
}

TEST(TerminalUrlTest, CopyLabelTakesTheSmallestFreeNumber) {
  using Labels = std::vector<std::string>;
  struct Case {
    Labels tabs;
    const char* label;
  } const cases[] = {
      {{}, "10.0.0.5-1"},
      {{"10.0.0.5"}, "10.0.0.5-1"},
      {{"10.0.0.5", "10.0.0.5-1", "10.0.0.5-3"}, "10.0.0.5-2"},
      {{"10.0.0.5", "10.0.0.5-1", "10.0.0.5-2"}, "10.0.0.5-3"},
      {{"10.0.0.5", "10.0.0.5-2"}, "10.0.0.5-1"},
      // Other hosts' copies and labels that only look alike do not count.
      {{"10.0.0.50-1", "10.0.0.5-x", "10.0.0.5-", "10.0.0.5-1a", "新标签页"}, "10.0.0.5-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(copy_label("10.0.0.5", c.tabs), c.label);
  }
}

}  // namespace
}  // namespace harbix::workspace
