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
       "http://127.0.0.1:8866/?hostname=10.0.0.5&port=2222&username=root&password=c2VjcmV0#secret=k3y"},
      {"10.0.0.5", "root", "", "http://127.0.0.1:8866/?hostname=10.0.0.5&port=2222&username=root&password=#secret=k3y"},
      // UTF-8 bytes of the password, standard alphabet with "+", "/" and padding left readable.
      {"h", "u", "密码>?", "http://127.0.0.1:8866/?hostname=h&port=2222&username=u&password=5a+G56CBPj8=#secret=k3y"},
      {"h", "u", "ab?", "http://127.0.0.1:8866/?hostname=h&port=2222&username=u&password=YWI/#secret=k3y"},
      // What would end a value or the address early travels percent-encoded.
      {"host name", "a&password=x#", "p",
       "http://127.0.0.1:8866/?hostname=host%20name&port=2222&username=a%26password=x%23&password=cA==#secret=k3y"},
  };
  const TerminalServer server{8866, "k3y"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(terminal_url(server, c.host, "2222", c.user, c.password), c.url);
  }
  // The job trace's command, before the fragment; a server without a key adds none.
  EXPECT_EQ(terminal_url(TerminalServer{9000, ""}, "h", "22", "u", "p", "tl a | grep job-7"),
            "http://127.0.0.1:9000/?hostname=h&port=22&username=u&password=cA==&totp=tl%20a%20%7C%20grep%20job-7");
}

// The tabs go to the server the program holds, wherever it listens; with none, nowhere.
TEST(TerminalUrlTest, TabsUseTheServerTheProgramHoldsAndNoneWithoutIt) {
  set_terminal_server(std::nullopt);
  EXPECT_EQ(terminal_url("10.0.0.5", "22", "root", "secret"), kNoTerminalServer);
  set_terminal_server(TerminalServer{41234, "abc"});
  EXPECT_EQ(terminal_url("10.0.0.5", "22", "root", "secret"),
            "http://127.0.0.1:41234/?hostname=10.0.0.5&port=22&username=root&password=c2VjcmV0#secret=abc");
  set_terminal_server(std::nullopt);
  EXPECT_EQ(terminal_url("10.0.0.5", "22", "root", "secret"), kNoTerminalServer);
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
