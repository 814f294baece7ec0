#pragma once
// The compatibility terminal (a plain text control for systems without a usable web view):
// what each key press sends into the session's shell, and how the shell's output becomes
// text for the control. The control itself shows only what the host echoes; this object
// keeps the count of characters typed on the current line, so that Backspace never eats the
// prompt. One per page, used on the GUI thread; the output decoder belongs to the page's
// reader thread.

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace harbix::ssh {
class Channel;
}

namespace harbix::workspace {

// Key codes as the toolkit reports them on key-down: ASCII for printable keys (letters as
// upper case), and these for the others (the toolkit's own values).
namespace key {
inline constexpr int back = 8;
inline constexpr int tab = 9;
inline constexpr int enter = 13;
inline constexpr int space = 32;
inline constexpr int shift = 306;
inline constexpr int control = 308;
inline constexpr int up = 315;
}  // namespace key

struct KeyPress {
  int code = 0;
  bool shift = false;
  bool ctrl = false;
};

// What the control shows now: its number of lines and the length of its last line.
struct TextShape {
  long lines = 0;
  long last_line_length = 0;
};

struct KeyAction {
  std::string send;  // into the shell as it is (empty: nothing)
  long erase = 0;    // characters to remove from the end of the display
  bool cursor_to_end = false;
  bool paste = false;  // Ctrl+V: hand the clipboard text to CompatKeys::paste
};

// The shifted character of a key on a US layout (letters give upper case); nullopt for a
// key without one.
std::optional<char> shifted_char(int code);

class CompatKeys {
 public:
  KeyAction press(const KeyPress& key, const TextShape& shape);
  // The clipboard text for Ctrl+V: sent whole when every character is printable ASCII,
  // else nothing is sent and "不支持的字符！" goes to the error log.
  std::string paste(std::string_view text);
  // The page appended the host's output: after a Tab or an Up, the first output adds to the
  // count what the last line grew by (the completion or the recalled command).
  void output_appended(const TextShape& shape);
  long count() const { return count_; }

 private:
  struct Remembered {
    TextShape shape;
    bool after_up = false;
  };
  long count_ = 0;
  std::optional<Remembered> remembered_;
};

// The reader thread's conversion of shell output: the colour, erase-line, title and mode
// escape sequences and every BEL removed, then decoded as UTF-8, else GBK, else Latin-1.
// A UTF-8 character cut at the end of one read is held until the next.
class OutputDecoder {
 public:
  std::string feed(std::string_view bytes);

 private:
  std::string carry_;
};

// The same for one whole piece of output, without carrying.
std::string clean_output(std::string_view bytes);

// The reader thread of a compatibility page: reads the session's shell in pieces of at most
// 9999 bytes and hands each piece's text to `append` (which posts it to the page), until the
// shell ends or `stop` is requested (the page closed: the session and its shell stay). A
// read error ends it with "SSH接收数据错误: <error>" in the error log.
void read_compat_output(ssh::Channel& shell, const std::function<void(std::string text)>& append,
                        std::stop_token stop = {});

}  // namespace harbix::workspace
