// What the terminal tabs take from the settings: the page's look and the encoding a tab asks for.
#include <gtest/gtest.h>

#include "workspace/terminal_look.h"

namespace harbix::workspace {
namespace {

TEST(TerminalLook, ThePagesLookIsJsonWithHexColours) {
  EXPECT_EQ(look_json({"DejaVu Sans Mono", 18, 20000, {1, 2, 255}, {0, 0, 0}}),
            R"({"font_family":"DejaVu Sans Mono","font_size":18,"scrollback":20000,)"
            R"("foreground":"#0102ff","background":"#000000"})");
  EXPECT_TRUE(
      look_json({"a\"b\\c\n", 14, 10000, {0, 0, 0}, {255, 255, 255}}).starts_with(R"({"font_family":"a\"b\\c\u000a",)"))
      << "a typed font name cannot end the JSON text";
}

TEST(TerminalLook, ATabAsksForTheChosenEncodingInItsQuery) {
  EXPECT_EQ(tab_encoding("auto"), "");
  EXPECT_EQ(tab_encoding("gbk"), "gbk");
  EXPECT_EQ(tab_encoding("utf-8"), "utf-8");
  EXPECT_EQ(tab_encoding("latin1"), "") << "only the dialog's choices";
  EXPECT_EQ(with_encoding("http://127.0.0.1:1/?hostname=h&port=22#secret=ab", "gbk"),
            "http://127.0.0.1:1/?hostname=h&port=22&encoding=gbk#secret=ab");
  EXPECT_EQ(with_encoding("http://127.0.0.1:1/?hostname=h", "utf-8"), "http://127.0.0.1:1/?hostname=h&encoding=utf-8");
  EXPECT_EQ(with_encoding("http://127.0.0.1:1/#secret=ab", ""), "http://127.0.0.1:1/#secret=ab");
}

}  // namespace
}  // namespace harbix::workspace
