#include "workspace/compat_terminal.h"

#include <chrono>
#include <exception>

#include "app/logging.h"
#include "platform/text.h"
#include "ssh/channel.h"

namespace harbix::workspace {

namespace {

// Removes every "<prefix><anything but stop>*<stop>", scanning left to right.
std::string remove_until(std::string_view text, std::string_view prefix, char stop) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t at = text.find(prefix, pos);
    if (at == std::string_view::npos) break;
    std::size_t end = text.find(stop, at + prefix.size());
    if (end == std::string_view::npos) break;
    out.append(text.substr(pos, at - pos));
    pos = end + 1;
  }
  out.append(text.substr(pos));
  return out;
}

// Removes every ESC [ ? [0-9;]* followed by h, l or m.
std::string remove_modes(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t at = text.find("\x1b[?", pos);
    if (at == std::string_view::npos) break;
    std::size_t end = at + 3;
    while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == ';')) ++end;
    if (end < text.size() && (text[end] == 'h' || text[end] == 'l' || text[end] == 'm')) {
      out.append(text.substr(pos, at - pos));
      pos = end + 1;
    } else {
      out.append(text.substr(pos, at + 1 - pos));
      pos = at + 1;
    }
  }
  out.append(text.substr(pos));
  return out;
}

// Length of the UTF-8 sequence starting with `lead`, 0 for a byte that cannot start one.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xc2 && lead <= 0xdf) return 2;
  if (lead >= 0xe0 && lead <= 0xef) return 3;
  if (lead >= 0xf0 && lead <= 0xf4) return 4;
  return 0;
}

bool continuation_ok(unsigned char lead, std::size_t index, unsigned char c) {
  if ((c & 0xc0) != 0x80) return false;
  if (index != 1) return true;
  if (lead == 0xe0) return c >= 0xa0;  // overlong
  if (lead == 0xed) return c < 0xa0;   // surrogates
  if (lead == 0xf0) return c >= 0x90;  // overlong
  if (lead == 0xf4) return c < 0x90;   // beyond U+10FFFF
  return true;
}

// Whether `text` is UTF-8; `incomplete` (when given) receives the length of a cut-off but
// otherwise valid sequence at the end, which then does not make the text invalid.
bool valid_utf8(std::string_view text, std::size_t* incomplete = nullptr) {
  for (std::size_t i = 0; i < text.size();) {
    auto lead = static_cast<unsigned char>(text[i]);
    std::size_t n = sequence_length(lead);
    if (n == 0) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if (i + k == text.size()) {
        if (!incomplete) return false;
        *incomplete = k;
        return true;
      }
      if (!continuation_ok(lead, k, static_cast<unsigned char>(text[i + k]))) return false;
    }
    i += n;
  }
  if (incomplete) *incomplete = 0;
  return true;
}

std::string latin1_to_utf8(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xc0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return out;
}

std::string strip(std::string_view bytes) {
  std::string text = remove_until(bytes, "\x1b[", 'm');
  text = remove_until(text, "\x1b[", 'K');
  text = remove_until(text, "\x1b]", '\x07');
  text = remove_modes(text);
  std::erase(text, '\x07');
  return text;
}

std::string decode(std::string_view text) {
  if (valid_utf8(text)) return std::string(text);
  if (auto gbk = platform::gbk_to_utf8(text)) return *gbk;
  return latin1_to_utf8(text);
}

}  // namespace

std::string clean_output(std::string_view bytes) { return decode(strip(bytes)); }

std::string OutputDecoder::feed(std::string_view bytes) {
  std::string data = std::exchange(carry_, {}) + std::string(bytes);
  std::size_t incomplete = 0;
  if (valid_utf8(data, &incomplete) && incomplete) {
    carry_ = data.substr(data.size() - incomplete);
    data.resize(data.size() - incomplete);
  }
  return clean_output(data);
}

std::optional<char> shifted_char(int code) {
  if (code >= 'A' && code <= 'Z') return static_cast<char>(code);
  static constexpr std::string_view from = "`1234567890-=[]\\;',./";
  static constexpr std::string_view to = "~!@#$%^&*()_+{}|:\"<>?";
  if (code < 0 || code > 127) return std::nullopt;
  std::size_t at = from.find(static_cast<char>(code));
  if (at == std::string_view::npos) return std::nullopt;
  return to[at];
}

KeyAction CompatKeys::press(const KeyPress& k, const TextShape& shape) {
  KeyAction a;
  if (k.shift) {
    if (k.code == key::shift) return a;
    if (auto c = shifted_char(k.code)) {
      a.send = std::string(1, *c);
      ++count_;
    }
    return a;
  }
  if (k.ctrl) {
    if (k.code == 'V') {
      a.paste = true;
    } else if (k.code >= 'A' && k.code <= 'Z') {
      a.send = std::string(1, static_cast<char>(k.code - 64));
    }
    return a;
  }
  switch (k.code) {
    case key::back:
      if (count_ > 0) {
        a.send = "\x08";
        a.erase = 1;
        --count_;
      }
      return a;
    case key::tab:
      remembered_ = Remembered{shape, false};
      a.send = "\x09";
      return a;
    case key::enter:
      a.send = "\x0d";
      a.cursor_to_end = true;
      count_ = 0;
      return a;
    case key::up:
      a.cursor_to_end = true;
      remembered_ = Remembered{shape, true};
      a.erase = count_;
      a.send = "\x15\x10";
      return a;
    default:
      break;
  }
  if (k.code >= 'A' && k.code <= 'Z') {
    a.send = std::string(1, static_cast<char>(k.code + 32));
    ++count_;
  } else if ((k.code >= 32 && k.code <= 64) || (k.code >= 91 && k.code <= 126)) {
    a.send = std::string(1, static_cast<char>(k.code));
    ++count_;
  }
  return a;
}

std::string CompatKeys::paste(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 32 || c > 126) {
      app::logger()->error("不支持的字符！");
      return {};
    }
  }
  count_ += static_cast<long>(text.size());
  return std::string(text);
}

void CompatKeys::output_appended(const TextShape& shape) {
  if (!remembered_) return;
  Remembered r = *std::exchange(remembered_, std::nullopt);
  if (!r.after_up && shape.lines != r.shape.lines) return;
  if (shape.last_line_length > r.shape.last_line_length) count_ += shape.last_line_length - r.shape.last_line_length;
}

void read_compat_output(ssh::Channel& shell, const std::function<void(std::string text)>& append,
                        std::stop_token stop) {
  OutputDecoder decoder;
  char buffer[9999];
  try {
    while (!stop.stop_requested()) {
      // A short wait, so that a closed page lets go of the shell soon.
      auto n =
          shell.read_until(buffer, sizeof buffer, std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
      if (!n) continue;
      if (*n == 0) return;
      std::string text = decoder.feed(std::string_view(buffer, *n));
      if (!text.empty()) append(std::move(text));
    }
  } catch (const std::exception& e) {
    app::logger()->error("SSH接收数据错误: {}", e.what());
  }
}

}  // namespace harbix::workspace
