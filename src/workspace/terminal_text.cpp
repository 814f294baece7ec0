#include "workspace/terminal_text.h"

namespace harbix::workspace {

namespace {

constexpr char kEsc = '\x1b';

bool kept_control(char c) { return c == '\n' || c == '\t' || c == '\b' || c == '\r'; }

}  // namespace

std::string TerminalTextStripper::feed(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    const auto u = static_cast<unsigned char>(c);
    switch (state_) {
      case State::text:
        if (c == kEsc)
          state_ = State::escape;
        else if (u >= 0x20 && u != 0x7f)
          out += c;
        else if (kept_control(c))
          out += c;
        break;
      case State::escape:
        if (c == '[')
          state_ = State::csi;
        else if (c == ']')
          state_ = State::osc;
        else if (c == 'P' || c == 'X' || c == '^' || c == '_')  // DCS, SOS, PM, APC
          state_ = State::string;
        else if (u >= 0x20 && u <= 0x2f)  // an intermediate: a charset choice and its kind
          state_ = State::charset;
        else if (c == kEsc)
          state_ = State::escape;
        else
          state_ = State::text;  // a two-byte escape (ESC 7, ESC =, ESC M, ...), or a broken one
        break;
      case State::charset:
        if (!(u >= 0x20 && u <= 0x2f)) state_ = State::text;
        break;
      case State::csi:
        if (u >= 0x40 && u <= 0x7e)
          state_ = State::text;
        else if (c == kEsc)
          state_ = State::escape;
        else if (c == '\x18' || c == '\x1a')  // CAN and SUB cancel the sequence
          state_ = State::text;
        break;
      case State::osc:
        if (c == '\a')
          state_ = State::text;
        else if (c == kEsc)
          state_ = State::osc_escape;
        break;
      case State::string:
        if (c == kEsc) state_ = State::string_escape;
        break;
      case State::osc_escape:
      case State::string_escape:
        if (c == '\\') {
          state_ = State::text;
        } else {
          // An escape that is no string terminator begins a sequence of its own.
          state_ = State::escape;
          --i;
        }
        break;
    }
  }
  return out;
}

std::vector<std::string> TerminalLines::feed(std::string_view text) {
  std::vector<std::string> lines;
  for (char c : text) {
    if (carriage_return_) {
      carriage_return_ = false;
      if (c == '\n') {
        lines.push_back(take_partial());
        continue;
      }
      if (c != '\r') line_.clear();
    }
    switch (c) {
      case '\n':
        lines.push_back(take_partial());
        break;
      case '\r':
        carriage_return_ = true;
        break;
      case '\b':
        // The last character, with every continuation byte of its UTF-8 form.
        while (!line_.empty() && (static_cast<unsigned char>(line_.back()) & 0xC0) == 0x80) line_.pop_back();
        if (!line_.empty()) line_.pop_back();
        break;
      default:
        line_ += c;
    }
  }
  return lines;
}

std::string TerminalLines::take_partial() {
  std::string out;
  out.swap(line_);
  return out;
}

}  // namespace harbix::workspace
