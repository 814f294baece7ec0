#include "editor/file_text.h"

#include "app/utils.h"
#include "platform/text.h"

namespace harbix::editor {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool valid_utf8(std::string_view bytes) { return app::repair_utf8(bytes) == bytes; }

LineEnding most_frequent_ending(std::string_view text) {
  std::size_t lf = 0, crlf = 0, cr = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') {
        ++crlf;
        ++i;
      } else {
        ++cr;
      }
    } else if (text[i] == '\n') {
      ++lf;
    }
  }
  if (crlf > lf && crlf >= cr) return LineEnding::crlf;
  if (cr > lf && cr > crlf) return LineEnding::cr;
  return LineEnding::lf;
}

}  // namespace

bool file_says_text(std::string_view file_output, std::string_view path) {
  // `file` prints "PATH: description": with the path known, the description starts right
  // after it (a name may itself hold ": "); without it, after the first ":".
  std::string_view what = file_output;
  if (!path.empty() && file_output.starts_with(path) && file_output.substr(path.size()).starts_with(':'))
    what = file_output.substr(path.size() + 1);
  else if (auto colon = file_output.find(':'); colon != std::string_view::npos)
    what = file_output.substr(colon + 1);
  return what.find("text") != std::string_view::npos || what.find("empty") != std::string_view::npos;
}

FileText decode_file_text(std::string_view bytes, std::string_view file_output, std::string_view path) {
  FileText out;
  if (bytes.find('\0') != std::string_view::npos) return out;
  if (!file_output.empty() && !file_says_text(file_output, path)) return out;
  out.ending = most_frequent_ending(bytes);
  if (bytes.starts_with(kBom) && valid_utf8(bytes.substr(kBom.size()))) {
    out.verdict = TextVerdict::editable;
    out.encoding = TextEncoding::utf8_bom;
    out.utf8 = std::string(bytes.substr(kBom.size()));
    return out;
  }
  if (valid_utf8(bytes)) {
    out.verdict = TextVerdict::editable;
    out.encoding = TextEncoding::utf8;
    out.utf8 = std::string(bytes);
    return out;
  }
  // GBK only when its round trip gives back every byte: what has two readings (or none)
  // is shown but never written back.
  if (auto gbk = platform::gbk_to_utf8(bytes); gbk && platform::utf8_to_gbk(*gbk) == bytes) {
    out.verdict = TextVerdict::editable;
    out.encoding = TextEncoding::gbk;
    out.utf8 = std::move(*gbk);
    return out;
  }
  out.verdict = TextVerdict::read_only;
  out.utf8 = app::repair_utf8(bytes);
  return out;
}

std::optional<std::string> encode_file_text(std::string_view utf8, TextEncoding encoding) {
  if (!valid_utf8(utf8)) return std::nullopt;
  switch (encoding) {
    case TextEncoding::utf8:
      return std::string(utf8);
    case TextEncoding::utf8_bom:
      return std::string(kBom) + std::string(utf8);
    case TextEncoding::gbk: {
      std::string bytes = platform::utf8_to_gbk(utf8);
      // utf8_to_gbk writes "?" for what GBK lacks: only a faithful round trip is saved.
      auto back = platform::gbk_to_utf8(bytes);
      if (!back || *back != utf8) return std::nullopt;
      return bytes;
    }
  }
  return std::nullopt;
}

std::string text_for_view(std::string_view bytes) {
  if (valid_utf8(bytes)) return std::string(bytes);
  if (auto gbk = platform::gbk_to_utf8(bytes)) return *gbk;
  return app::repair_utf8(bytes);
}

}  // namespace harbix::editor
