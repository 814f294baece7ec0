#include <gtest/gtest.h>

#include "app/text.h"

namespace harbix::app {
namespace {

TEST(Text, TrimRemovesOnlyTheGivenBlanksAtBothEnds) {
  struct Case {
    std::string_view text, blanks, trimmed;
  } const cases[] = {
      {"  a b  ", kWhiteSpace, "a b"},
      {"\t\r\n\v\fword\r\n", kWhiteSpace, "word"},
      {"", kWhiteSpace, ""},
      {" \t\r\n ", kWhiteSpace, ""},
      {"inner  space", kWhiteSpace, "inner  space"},
      {"\xc2\xa0x\xc2\xa0", kWhiteSpace, "\xc2\xa0x\xc2\xa0"},  // a UTF-8 no-break space is text
      {" \tvalue\r\n", " \t", "value\r\n"},
      {"--x--", "-", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.text, c.blanks), c.trimmed) << '"' << c.text << '"';
}

TEST(Text, CaseFoldingTouchesOnlyAsciiLetters) {
  struct Case {
    std::string_view text, lower;
  } const cases[] = {
      {"Content-Disposition", "content-disposition"},
      {"PASSWORD: ", "password: "},
      {"already lower 123", "already lower 123"},
      {"\xc3\x84\xc3\x96", "\xc3\x84\xc3\x96"},  // Ä Ö stay as they are
      {"@[`{", "@[`{"},                          // the neighbours of A-Z and a-z
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower(c.text), c.lower) << c.text;
  EXPECT_TRUE(equals_ignoring_case("Boundary", "bOUNDARY"));
  EXPECT_TRUE(equals_ignoring_case("", ""));
  EXPECT_FALSE(equals_ignoring_case("name", "names"));
  EXPECT_FALSE(equals_ignoring_case("[", "{"));
}

TEST(Text, SplitKeepsEveryPieceEmptyOnesIncluded) {
  using Pieces = std::vector<std::string_view>;
  struct Case {
    std::string_view text;
    char separator;
    Pieces pieces;
  } const cases[] = {
      {"a,b,c", ',', {"a", "b", "c"}},
      {"a,,b", ',', {"a", "", "b"}},
      {",a,", ',', {"", "a", ""}},
      {"", ',', {""}},
      {"no separator", ',', {"no separator"}},
      {"line 1\nline 2\n", '\n', {"line 1", "line 2", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.text, c.separator), c.pieces) << c.text;
}

}  // namespace
}  // namespace harbix::app
