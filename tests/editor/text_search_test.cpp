#include <gtest/gtest.h>

#include "editor/text_search.h"

namespace harbix::editor {
namespace {

TEST(ReplaceAll, ContinuesAfterTheInsertedText) {
  struct Case {
    const char* text;
    const char* what;
    const char* with;
    SearchFlags flags;
    const char* result;
    int count;
  } const cases[] = {
      {"banana", "a", "aa", {}, "baanaanaa", 3},
      {"banana", "x", "y", {}, "banana", 0},
      {"aaa", "a", "", {}, "", 3},
      {"Aa aA", "a", "b", {}, "bb bb", 4},
      {"Aa aA", "a", "b", {true, false, true}, "Ab bA", 2},
      {"cat concat cat_x cat", "cat", "dog", {true, true, false}, "dog concat cat_x dog", 2},
      {"你好 好", "好", "好好", {}, "你好好 好好", 2},
  };
  for (const auto& c : cases) {
    StringTarget doc(c.text);
    EXPECT_EQ(TextSearch(doc).replace_all(c.what, c.with, c.flags), c.count) << c.text << " " << c.what;
    EXPECT_EQ(doc.text(), c.result) << c.text << " " << c.what;
  }
}

TEST(Find, SearchesFromTheAnchorThenTheRest) {
  StringTarget doc("one two one two");
  doc.set_anchor(5);
  TextSearch search(doc);
  ASSERT_TRUE(search.find("one", {}));
  EXPECT_EQ(doc.selection().start, 8);
  doc.set_anchor(9);
  ASSERT_TRUE(search.find("two", {}));
  EXPECT_EQ(doc.selection().start, 12);
  doc.set_anchor(13);
  ASSERT_TRUE(search.find("two", {})) << "nothing after the anchor: from the start";
  EXPECT_EQ(doc.selection().start, 4);
  doc.set_anchor(6);
  ASSERT_TRUE(search.find("one", {false}));
  EXPECT_EQ(doc.selection().start, 0) << "upward from the anchor";
  doc.set_anchor(2);
  ASSERT_TRUE(search.find("two", {false})) << "upward, nothing before: from the end back";
  EXPECT_EQ(doc.selection().start, 12);
  EXPECT_FALSE(search.find("three", {}));
}

TEST(FindNext, WrapsInBothDirections) {
  StringTarget doc("x ab ab ab");
  TextSearch search(doc);
  ASSERT_TRUE(search.find("ab", {}));
  std::vector<long> downs;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(search.find_next("ab", {}));
    downs.push_back(doc.selection().start);
  }
  EXPECT_EQ(downs, (std::vector<long>{5, 8, 2, 5})) << "from the last occurrence to the first";
  std::vector<long> ups;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(search.find_next("ab", {false}));
    ups.push_back(doc.selection().start);
  }
  EXPECT_EQ(ups, (std::vector<long>{2, 8, 5, 2}));
  EXPECT_FALSE(search.find_next("zz", {}));
}

TEST(Replace, ReplacesTheFoundMatchAndSelectsTheOldLength) {
  StringTarget doc("a foo b foo");
  doc.set_anchor(3);
  TextSearch search(doc);
  ASSERT_TRUE(search.replace("foo", "bazz", {}));
  EXPECT_EQ(doc.text(), "a foo b bazz");
  EXPECT_EQ(doc.selection().start, 8);
  EXPECT_EQ(doc.selection().end, 11);
  EXPECT_FALSE(search.replace("nope", "x", {}));
  EXPECT_EQ(doc.text(), "a foo b bazz");
}

}  // namespace
}  // namespace harbix::editor
