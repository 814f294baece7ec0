// The file browser's rules on real `ls -hlL`, `ls -dlL` and `file` output captured on the lab's
// hosts (tests/data/ls): order and columns of the listing, the remote commands with odd names,
// the permissions dialog's digits and what a double click opens.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/validate.h"
#include "remote/listing.h"

namespace harbix::remote {
namespace {

std::string sample(const std::string& name) {
  std::ifstream in(std::filesystem::path(HARBIX_SOURCE_DIR) / "tests" / "data" / "ls" / name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_FALSE(s.str().empty()) << name;
  return s.str();
}

std::vector<std::string> names(const std::vector<ListingRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.name);
  return out;
}

TEST(RemoteListing, FolderComesFirstThenFilesInDescendingOrder) {
  auto rows = parse_listing(sample("equal_entries.txt"));
  EXPECT_EQ(names(rows), (std::vector<std::string>{"z", "b", "a"}));
  EXPECT_EQ(rows[0].kind, "目录");
  EXPECT_TRUE(rows[0].is_dir);
  EXPECT_EQ(rows[1].kind, "文件");
}

// Whole lines decide: "-rwsr" sorts above "-rw-r", a right-aligned "2.0M" above "  11", and
// equal sizes fall back to the date and then the name.
TEST(RemoteListing, NamesWithBlanksQuotesAndChineseKeepTheirText) {
  struct Case {
    const char* file;
    std::vector<std::string> names;
  } cases[] = {
      {"odd_names.txt",
       {"sub dir", "suid", "中文 名字.log", "notes.txt", "zh.txt", "latin.txt", "it's \"quoted\".txt", "with blank.txt",
        "link", "old.bin", "empty"}},
      {"odd_names_hidden.txt",
       {"sub dir", ".hidden", "suid", "中文 名字.log", "notes.txt", "zh.txt", "latin.txt", "it's \"quoted\".txt",
        "with blank.txt", "link", "old.bin", "empty", ".dotfile"}},
  };
  for (const auto& c : cases) EXPECT_EQ(names(parse_listing(sample(c.file))), c.names) << c.file;
}

// The name is read from its column: runs of blanks, a leading and a trailing blank stay, so
// that "two  blanks.txt" is never taken for "two blanks.txt".
TEST(RemoteListing, NamesKeepRunsOfBlanksAndBlanksAtTheirEnds) {
  const auto rows = parse_listing(sample("blank_runs.txt"));
  EXPECT_EQ(names(rows), (std::vector<std::string>{"dir  with  gaps ", "two", "three   in  a row", " leading",
                                                   "trailing ", "two  blanks.txt"}));
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_TRUE(rows[0].is_dir);
  EXPECT_EQ(rows[0].size, "4.0K");
  EXPECT_EQ(rows[5].tooltip, "two  blanks.txt  2 Dec 16 07:42 root:root -rw-r--r--");
}

TEST(RemoteListing, ColumnsAndTooltipOfARow) {
  auto rows = parse_listing(sample("odd_names.txt"));
  const ListingRow* zh = nullptr;
  for (const auto& r : rows)
    if (r.name == "中文 名字.log") zh = &r;
  ASSERT_NE(zh, nullptr);
  EXPECT_EQ(zh->size, "2.0M");
  EXPECT_EQ(zh->modified, "Dec1 10:00");
  EXPECT_EQ(zh->mode, "-rw-r--r--");
  EXPECT_EQ(zh->owner_group, "fieldeng/fieldeng");
  EXPECT_EQ(zh->tooltip, "中文 名字.log  2.0M Dec 1 10:00 fieldeng:fieldeng -rw-r--r--");
  const ListingRow& old = rows[rows.size() - 2];
  EXPECT_EQ(old.name, "old.bin");
  EXPECT_EQ(old.modified, "May4 2019");
}

TEST(RemoteListing, RootEmptyAndBrokenOutput) {
  auto root = parse_listing(sample("root.txt"));
  ASSERT_FALSE(root.empty());
  // "drwxrwxrwt" sorts above "drwxr-xr-x", and a right-aligned link count of 70 above 18.
  EXPECT_EQ(root[0].name, "tmp");
  EXPECT_EQ(root[1].name, "lib");
  EXPECT_EQ(root[2].name, "work");
  for (const auto& r : root) EXPECT_TRUE(r.is_dir || r.name == "container_info.json" || r.name == "pyenv-installer");
  EXPECT_TRUE(parse_listing(sample("empty_folder.txt")).empty());
  EXPECT_TRUE(parse_listing("").empty());
  EXPECT_TRUE(parse_listing("ls: cannot access '/x': No such file or directory\n").empty());
  // Short lines are skipped, the rest is kept.
  EXPECT_EQ(names(parse_listing("total 1\n-rw 1 a b 1 Jan\n-rw-r--r-- 1 a b 1 Jan 2 03:04 ok\n")),
            std::vector<std::string>{"ok"});
}

TEST(RemoteCommands, EveryPathIsOneQuotedWord) {
  const std::string odd = "/tmp/it's $(rm -rf x) `y` \"中文\"";
  const std::string q = app::shell_quote(odd);
  EXPECT_EQ(listing_command(odd, false), "ls -hlL " + q);
  EXPECT_EQ(listing_command(odd, true), "ls -AhlL " + q);
  EXPECT_EQ(mkdir_command(odd), "mkdir " + q);
  EXPECT_EQ(move_command(odd, "/b c"), "mv " + q + " '/b c'");
  EXPECT_EQ(remove_command(odd), "rm -rf " + q);
  EXPECT_EQ(mode_command(odd), "ls -dlL " + q);
  EXPECT_EQ(file_command(odd), "file " + q);
  EXPECT_EQ(cat_command(odd), "cat " + q);
  EXPECT_EQ(q, "'/tmp/it'\\''s $(rm -rf x) `y` \"中文\"'");
  EXPECT_EQ(chmod_command("755", odd), "chmod -R 755 " + q);
  for (const char* bad : {"75", "7555", "789", "7;5", "", "+x "})
    EXPECT_EQ(chmod_command(bad, odd), std::nullopt) << bad;
}

TEST(FileMode, SetuidGivesOwnerExecuteAndThreeDigits) {
  auto mode = mode_string(sample("mode_suid.txt"));
  ASSERT_TRUE(mode);
  EXPECT_EQ(*mode, "rwsr-xr-x");
  auto boxes = mode_boxes(*mode);
  EXPECT_TRUE(boxes[2]) << "owner execute";
  EXPECT_EQ(mode_digits(boxes), "755");
  struct Case {
    const char* mode;
    const char* digits;
  } cases[] = {
      {"rwxrwxrwx", "777"}, {"---------", "000"}, {"rw-r-----", "640"}, {"r-xr-sr-T", "555"}, {"-wx-wx-wx", "333"}};
  for (const auto& c : cases) EXPECT_EQ(mode_digits(mode_boxes(c.mode)), c.digits) << c.mode;
  EXPECT_EQ(mode_string(""), std::nullopt);
  EXPECT_EQ(mode_string("ls: cannot access"), std::nullopt);
}

TEST(FileMode, WhatADoubleClickOpens) {
  std::map<std::string, FileKind> want = {
      {"notes.txt", FileKind::text},      {"empty", FileKind::text},
      {"suid", FileKind::unsupported},    {"old.bin", FileKind::text},
      {"zh.txt", FileKind::text},         {"latin.txt", FileKind::unsupported},
      {"crlf.txt", FileKind::text},       {"with blank.txt", FileKind::unsupported},
      {"sub dir", FileKind::unsupported}, {"gbk\"name.txt", FileKind::unsupported_encoding},
      {"run.sh", FileKind::text},
  };
  std::istringstream lines(sample("file_kinds.txt"));
  std::string line;
  std::size_t seen = 0;
  while (std::getline(lines, line)) {
    for (const auto& [name, kind] : want) {
      for (const std::string prefix : {"mix/", ""}) {
        std::string path = prefix + name;
        if (line.starts_with(path + ":")) {
          EXPECT_EQ(file_kind(line, path), kind) << line;
          ++seen;
        }
      }
    }
  }
  EXPECT_EQ(seen, want.size());
  // A colon in the name does not cut the description: the path is known.
  EXPECT_EQ(file_kind("/tmp/a: ASCII text.bin: ELF 64-bit", "/tmp/a: ASCII text.bin"), FileKind::unsupported);
  EXPECT_EQ(file_kind("/tmp/a: ASCII text: x", "/tmp/a: ASCII text"), FileKind::unsupported);
}

}  // namespace
}  // namespace harbix::remote
