// The editor's reading of a file's bytes and its writing back: every byte it did not change
// comes back, in the file's own encoding and line endings.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "editor/file_text.h"
#include "platform/text.h"

namespace harbix::editor {
namespace {

TEST(FileText, EachKindDecodesAndEncodesBackByteForByte) {
  const std::string gbk = platform::utf8_to_gbk("第一行\r\n第二行\n");
  struct Case {
    const char* name;
    std::string bytes;
    const char* file;  // what `file` printed
    TextVerdict verdict;
    TextEncoding encoding;
    LineEnding ending;
  } const cases[] = {
      {"utf-8", "你好\nworld\n", "/x: Unicode text, UTF-8 text", TextVerdict::editable, TextEncoding::utf8,
       LineEnding::lf},
      {"utf-8 bom",
       "\xEF\xBB\xBF"
       "a\r\nb\r\n",
       "/x: Unicode text, UTF-8 (with BOM) text, with CRLF line terminators", TextVerdict::editable,
       TextEncoding::utf8_bom, LineEnding::crlf},
      {"gbk", gbk, "/x: ISO-8859 text, with CRLF, LF line terminators", TextVerdict::editable, TextEncoding::gbk,
       LineEnding::lf},
      {"old mac", "a\rb\rc\n", "/x: ASCII text, with CR line terminators", TextVerdict::editable, TextEncoding::utf8,
       LineEnding::cr},
      {"empty", "", "/x: empty", TextVerdict::editable, TextEncoding::utf8, LineEnding::lf},
      {"latin-1", "caf\xe9\n", "/x: ISO-8859 text", TextVerdict::read_only, TextEncoding::utf8, LineEnding::lf},
      {"nul byte", std::string("ab\0cd", 5), "/x: data", TextVerdict::binary, TextEncoding::utf8, LineEnding::lf},
      {"file says no text",
       "\x7f"
       "ELF",
       "/x: ELF 64-bit LSB executable", TextVerdict::binary, TextEncoding::utf8, LineEnding::lf},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FileText t = decode_file_text(c.bytes, c.file);
    EXPECT_EQ(t.verdict, c.verdict);
    if (t.verdict == TextVerdict::binary) continue;
    EXPECT_EQ(t.ending, c.ending);
    if (t.verdict == TextVerdict::read_only) {
      EXPECT_FALSE(t.utf8.empty()) << "shown, never empty";
      continue;
    }
    EXPECT_EQ(t.encoding, c.encoding);
    EXPECT_EQ(encode_file_text(t.utf8, t.encoding), c.bytes);
  }
}

TEST(FileText, ACharacterTheFilesEncodingLacksIsNeverSavedLossily) {
  EXPECT_EQ(encode_file_text("日本語 ok", TextEncoding::gbk), platform::utf8_to_gbk("日本語 ok"));
  EXPECT_EQ(encode_file_text("emoji \xF0\x9F\x98\x80", TextEncoding::gbk), std::nullopt);
  EXPECT_EQ(encode_file_text("x", TextEncoding::utf8_bom), "\xEF\xBB\xBFx");
}

TEST(FileText, AViewerShowsUtf8ThenGbkThenRepairedBytes) {
  EXPECT_EQ(text_for_view("中文"), "中文");
  EXPECT_EQ(text_for_view(platform::utf8_to_gbk("中文日志")), "中文日志");
  EXPECT_FALSE(text_for_view("caf\xe9\n").empty());
}

}  // namespace
}  // namespace harbix::editor

namespace harbix::editor {
namespace {

// Real `file` output: text of every encoding and empty files may open; the rest never does.
TEST(FileText, FileOutputOfRealFilesTellsTextFromTheRest) {
  std::ifstream in(std::filesystem::path(HARBIX_SOURCE_DIR) / "tests" / "data" / "ls" / "file_kinds.txt");
  const std::map<std::string, bool> want = {
      {"mix/notes.txt", true}, {"mix/empty", true},     {"mix/suid", false},    {"mix/old.bin", true},
      {"mix/zh.txt", true},    {"mix/latin.txt", true}, {"mix/crlf.txt", true}, {"mix/with blank.txt", false},
      {"mix/sub dir", false},  {"gbk\"name.txt", true}, {"run.sh", true},
  };
  std::size_t seen = 0;
  for (std::string line; std::getline(in, line);)
    for (const auto& [path, text] : want)
      if (line.starts_with(path + ":")) {
        EXPECT_EQ(file_says_text(line, path), text) << line;
        ++seen;
      }
  EXPECT_EQ(seen, want.size());
  EXPECT_FALSE(file_says_text("/tmp/a: ASCII text.bin: ELF 64-bit", "/tmp/a: ASCII text.bin"));
}

}  // namespace
}  // namespace harbix::editor
