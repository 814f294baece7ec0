// Session logs: the terminal output stripper (sequences split anywhere across reads), the line
// assembly, secrets masked, the file's name and header, and a real bash session captured from
// the lab (tests/data/terminal) read back as the log writes it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/temp_dir.h"
#include "workspace/session_log.h"
#include "workspace/terminal_text.h"

namespace harbix::workspace {
namespace {

std::string stripped(std::string_view bytes) { return TerminalTextStripper().feed(bytes); }

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string data(const std::string& name) {
  return read_file(std::filesystem::path(HARBIX_SOURCE_DIR) / "tests" / "data" / "terminal" / name);
}

TEST(TerminalTextStripper, RemovesEverySequenceKind) {
  const struct {
    const char* what;
    std::string in, out;
  } cases[] = {
      {"SGR colours", "\x1b[01;34mX11\x1b[0m", "X11"},
      {"erase to the end of the line", "ab\x1b[K", "ab"},
      {"private mode (bracketed paste)", "\x1b[?2004hls\x1b[?2004l", "ls"},
      {"OSC title ended by BEL", "\x1b]0;user@host: ~\aprompt$ ", "prompt$ "},
      {"OSC ended by ESC \\", "\x1b]2;title\x1b\\after", "after"},
      {"DCS string", "\x1bP1$r0m\x1b\\x", "x"},
      {"charset choice", "\x1b(Bred\x1b)0", "red"},
      {"two-byte escapes",
       "\x1b"
       "7a\x1b"
       "8\x1b=b\x1bMc",
       "abc"},
      {"controls dropped but the kept ones",
       std::string("a\x07\x00\x0e"
                   "b\tc\bd\r\n",
                   11),
       "ab\tc\bd\r\n"},
      {"an escape inside a CSI starts anew", "\x1b[12\x1b[31mz", "z"},
      {"CAN cancels a CSI", "\x1b[12\x18q", "q"},
      {"UTF-8 passes whole", "中文\x1b[0m-ok", "中文-ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(stripped(c.in), c.out) << c.what;
}

TEST(TerminalTextStripper, ASequenceSplitAnywhereAcrossReadsIsRemovedTheSame) {
  const std::string whole = data("bash_colour_session.out");
  const std::string expected = stripped(whole);
  for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
    TerminalTextStripper s;
    std::string got = s.feed(std::string_view(whole).substr(0, cut));
    got += s.feed(std::string_view(whole).substr(cut));
    ASSERT_EQ(got, expected) << "cut at " << cut;
  }
  // One byte per read, the worst a transport can do.
  TerminalTextStripper bytewise;
  std::string got;
  for (char c : whole) got += bytewise.feed(std::string_view(&c, 1));
  EXPECT_EQ(got, expected);
}

TEST(TerminalLines, AssemblesLinesAsATerminalShowsThem) {
  const struct {
    const char* what;
    std::string in;
    std::vector<std::string> lines;
    std::string partial;
  } cases[] = {
      {"CR LF and LF end lines", "a\r\nb\nc", {"a", "b"}, "c"},
      {"a lone CR starts the line again", "50%\r60%\r\n", {"60%"}, ""},
      {"backspace takes back a whole UTF-8 character", "ab中\bc\n", {"abc"}, ""},
      {"backspace at the line start does nothing", "\bx\n", {"x"}, ""},
      {"CR CR LF is one line end", "x\r\r\ny", {"x"}, "y"},
  };
  for (const auto& c : cases) {
    TerminalLines lines;
    EXPECT_EQ(lines.feed(c.in), c.lines) << c.what;
    EXPECT_EQ(lines.partial(), c.partial) << c.what;
  }
}

TEST(SessionLog, MasksSecretsNamesTheFileAndWritesTheHeader) {
  EXPECT_EQ(mask_secrets("pw Lab-r00t.Pw and Lab-r00t.Pw", {"Lab-r00t.Pw", ""}), "pw ****** and ******");
  EXPECT_EQ(mask_secrets("nothing", {}), "nothing");
  std::tm t{};
  t.tm_year = 126;
  t.tm_mon = 11;
  t.tm_mday = 7;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 3;
  EXPECT_EQ(session_log_path("data/log", "10.0.0.5", t),
            std::filesystem::path("data/log/10.0.0.5-20261207-090503.log"));
  EXPECT_EQ(session_log_path("data/log", "../x:y", t).filename().string(), ".._x_y-20261207-090503.log")
      << "no folder separator or drive colon from the host text";
  EXPECT_EQ(session_log_header("10.0.0.5", "root", t), "主机: 10.0.0.5  用户: root  开始时间: 2026-12-07 09:05:03");
}

TEST(SessionLog, ARealSessionIsWrittenAsPlainLinesWithTheTypedPasswordMasked) {
  test::TempDir dir;
  std::filesystem::path path;
  {
    SessionLog log(dir / "data" / "log", {"127.0.0.10", "fieldeng", "", {"Lab-r00t.Pw"}});
    path = log.path();
    const std::string whole = data("bash_colour_session.out");
    // In reads of 7 bytes, which cut sequences and characters alike.
    for (std::size_t at = 0; at < whole.size(); at += 7) log.output(std::string_view(whole).substr(at, 7));
    log.output("su\r\nPassword: ");
    log.typed_secret();
    log.output("\r\nsu: Authentication failure Lab-r00t.Pw\r\n$ ");
    log.flush();
  }
  const std::string text = read_file(path);
  std::istringstream in(text);
  std::string header;
  std::getline(in, header);
  EXPECT_TRUE(header.starts_with("主机: 127.0.0.10  用户: fieldeng  开始时间: ")) << header;
  std::string rest((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(rest, data("bash_colour_session.txt") + "su\nPassword: ******\nsu: Authentication failure ******\n$ \n");
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST(SessionLog, AGbkSessionIsWrittenAsUtf8) {
  test::TempDir dir;
  std::filesystem::path path;
  {
    SessionLog log(dir.path(), {"h", "u", "gbk", {}});
    path = log.path();
    log.output("\xd6\xd0");  // "中" in GBK, split from its line end and the next character
    log.output("\xce\xc4\r\n");
  }
  std::istringstream in(read_file(path));
  std::string line;
  std::getline(in, line);
  std::getline(in, line);
  EXPECT_EQ(line, "中文");
}

}  // namespace
}  // namespace harbix::workspace
