#pragma once
// A terminal's output as plain text, for session logs: escape sequences (CSI, OSC, DCS and
// the other string sequences, charset choices, two-byte escapes) and control characters are
// removed; line feeds, tabs, backspaces and carriage returns are kept for the line assembly.
// Output arrives in reads that may end inside a sequence: the stripper keeps its state from one
// feed to the next. Pure; one stripper per stream, not thread-safe.

#include <string>
#include <string_view>
#include <vector>

namespace harbix::workspace {

class TerminalTextStripper {
 public:
  // The plain text of `bytes`, continuing the stream fed so far.
  std::string feed(std::string_view bytes);

 private:
  enum class State { text, escape, charset, csi, string, string_escape, osc, osc_escape };
  State state_ = State::text;
};

// Lines as a terminal shows them, from stripped text: "\r\n" and "\n" end a line, a lone
// "\r" starts it again (what follows overwrites it), a backspace takes back the last
// character (a whole UTF-8 character). Pure.
class TerminalLines {
 public:
  // Complete lines (without their line feed) found in `text`, continuing the stream.
  std::vector<std::string> feed(std::string_view text);
  // Adds text at the end of the current line (a mark the program puts in).
  void insert(std::string_view text) { line_ += text; }
  // The line begun and not yet ended.
  const std::string& partial() const { return line_; }
  std::string take_partial();

 private:
  std::string line_;
  bool carriage_return_ = false;
};

}  // namespace harbix::workspace
