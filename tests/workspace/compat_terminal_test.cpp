#include <gtest/gtest.h>

#include "workspace/broadcast.h"
#include "workspace/compat_terminal.h"

namespace harbix::workspace {
namespace {

TEST(CompatKeysTest, EachKeySendsItsBytesAndKeepsTheLineCount) {
  struct Case {
    const char* name;
    KeyPress key;
    const char* send;
    long count_after;  // from a count of 2
    long erase = 0;
    bool to_end = false;
    bool paste = false;
  } const cases[] = {
      {"letter", {'A'}, "a", 3},
      {"digit", {'7'}, "7", 3},
      {"space", {key::space}, " ", 3},
      {"code 91..126", {'['}, "[", 3},
      {"Shift+letter", {'A', true}, "A", 3},
      {"Shift+1", {'1', true}, "!", 3},
      {"Shift+2", {'2', true}, "@", 3},
      {"Shift+0", {'0', true}, ")", 3},
      {"Shift+grave", {'`', true}, "~", 3},
      {"Shift+minus", {'-', true}, "_", 3},
      {"Shift+equals", {'=', true}, "+", 3},
      {"Shift+backslash", {'\\', true}, "|", 3},
      {"Shift+apostrophe", {'\'', true}, "\"", 3},
      {"Shift+slash", {'/', true}, "?", 3},
      {"Shift+key without a shifted form", {key::tab, true}, "", 2},
      {"Shift itself", {key::shift, true}, "", 2},
      {"Shift wins over Ctrl", {'C', true, true}, "C", 3},
      {"Ctrl+C", {'C', false, true}, "\x03", 2},
      {"Ctrl+A", {'A', false, true}, "\x01", 2},
      {"Ctrl+Z", {'Z', false, true}, "\x1a", 2},
      {"Ctrl+digit", {'1', false, true}, "", 2},
      {"Ctrl itself", {key::control, false, true}, "", 2},
      {"Ctrl+V pastes", {'V', false, true}, "", 2, 0, false, true},
      {"Backspace", {key::back}, "\x08", 1, 1},
      {"Tab", {key::tab}, "\x09", 2},
      {"Enter", {key::enter}, "\x0d", 0, 0, true},
      {"Up", {key::up}, "\x15\x10", 2, 2, true},
      {"another key", {400}, "", 2},
      {"DEL code", {127}, "", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CompatKeys keys;
    keys.press({'X'}, {});
    keys.press({'Y'}, {});
    KeyAction a = keys.press(c.key, {1, 10});
    EXPECT_EQ(a.send, c.send);
    EXPECT_EQ(keys.count(), c.count_after);
    EXPECT_EQ(a.erase, c.erase);
    EXPECT_EQ(a.cursor_to_end, c.to_end);
    EXPECT_EQ(a.paste, c.paste);
  }
}

TEST(CompatKeysTest, BackspaceStopsAtThePromptAndCompletionsCount) {
  CompatKeys keys;
  EXPECT_EQ(keys.press({key::back}, {}).send, "") << "nothing typed: the prompt stays";
  keys.press({'L'}, {});
  keys.press({key::tab}, {1, 8});  // "$ l" + tab
  keys.output_appended({1, 11});   // the host completed "ls " on the same line
  EXPECT_EQ(keys.count(), 4);
  keys.output_appended({1, 20});  // only the first output after the Tab counts
  EXPECT_EQ(keys.count(), 4);
  keys.press({key::tab}, {1, 11});
  keys.output_appended({3, 30});  // a list of candidates: new lines, nothing added
  EXPECT_EQ(keys.count(), 4);
  keys.press({key::up}, {1, 9});
  keys.output_appended({1, 15});  // the recalled command
  EXPECT_EQ(keys.count(), 10);
  EXPECT_EQ(keys.paste("ls -l /tmp"), "ls -l /tmp");
  EXPECT_EQ(keys.count(), 20);
  EXPECT_EQ(keys.paste("ls\nrm -rf /"), "") << "a line break is not sent";
  EXPECT_EQ(keys.paste("é"), "");
  EXPECT_EQ(keys.count(), 20);
}

TEST(OutputDecoderTest, EscapesAndBellsGoAndTheTextIsDecoded) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } const cases[] = {
      {"colour", "\x1b[01;34mdir\x1b[0m file", "dir file"},
      {"erase line", "a\x1b[Kb", "ab"},
      {"window title", "\x1b]0;root@host: ~\x07$ ", "$ "},
      {"mode", "\x1b[?2004h$ \x1b[?1l", "$ "},
      {"mode removed by the colour pattern first", "\x1b[?1h x m", ""},
      {"bell", "a\x07\x07z", "az"},
      {"an unfinished sequence stays", "a\x1b[12", "a\x1b[12"},
      {"UTF-8", "中文", "中文"},
      {"GBK", "\xd6\xd0\xce\xc4", "中文"},
      {"Latin-1", "caf\xe9 \xff", "café ÿ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clean_output(c.in), c.out);
  }
  OutputDecoder d;
  EXPECT_EQ(d.feed("ok \xe4\xb8"), "ok ") << "a cut character waits for its rest";
  EXPECT_EQ(d.feed("\xad\n"), "中\n");
}

TEST(BroadcastLinesTest, EditorTextAndShortcutsBecomeLines) {
  using L = Lines;
  EXPECT_EQ(command_lines("ls\n"), (L{"ls", ""}));
  EXPECT_EQ(command_lines("  cd /tmp \r\n\tls -l\t"), (L{"cd /tmp", "ls -l"}));
  EXPECT_EQ(command_lines(""), (L{""}));
  EXPECT_EQ(shortcut_lines("ctrl+c"), (L{"\x03"}));
  EXPECT_EQ(shortcut_lines("ctrl+z"), (L{"\x1a"}));
  EXPECT_EQ(shortcut_lines("ctrl+x"), std::nullopt);
}

}  // namespace
}  // namespace harbix::workspace
