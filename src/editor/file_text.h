#pragma once
// The bytes of a file for the editor and the viewers, and back: UTF-8 (its byte-order mark
// kept), else the system's ANSI code page (GBK, as the program's own files are), else not
// editable. Line endings stay as the file has them (the editor keeps CR LF and lone CRs in
// its text), so a save changes only what the engineer changed. Plain functions, any thread.

#include <optional>
#include <string>
#include <string_view>

namespace harbix::editor {

enum class TextEncoding { utf8, utf8_bom, gbk };

// How the editor may take a file.
enum class TextVerdict {
  editable,   // decoded, and encoding the text again gives back every byte
  read_only,  // "不支持的编码": shown as far as it can be, never saved
  binary,     // "不支持的文件类型": a NUL byte, or `file` found no text
};

enum class LineEnding { lf, crlf, cr };

struct FileText {
  TextVerdict verdict = TextVerdict::binary;
  TextEncoding encoding = TextEncoding::utf8;
  std::string utf8;                    // the text without a byte-order mark, line endings as in the file
  LineEnding ending = LineEnding::lf;  // the most frequent one: what new lines get
};

// Decodes `bytes`. `file_output` is what `file PATH` printed for `path` ("" when not asked):
// a file it does not call text (or empty) is binary whatever its bytes.
FileText decode_file_text(std::string_view bytes, std::string_view file_output = {}, std::string_view path = {});

// The text in the file's own encoding (the BOM written again); nullopt when a character has
// no code in it (a GBK file given a character outside GBK), so nothing lossy is ever saved.
std::optional<std::string> encode_file_text(std::string_view utf8, TextEncoding encoding);

// Text for a viewer that cannot refuse (logs, command output): UTF-8 as it is, else GBK,
// else every broken sequence repaired, so it never shows empty for bytes it was given.
std::string text_for_view(std::string_view bytes);

// What `file PATH` printed says about the kind: text of some encoding, or an empty file.
bool file_says_text(std::string_view file_output, std::string_view path = {});

}  // namespace harbix::editor
