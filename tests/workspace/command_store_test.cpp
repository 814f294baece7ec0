#include <gtest/gtest.h>

#include <algorithm>

#include "support/temp_dir.h"
#include "workspace/command_store.h"
#include "workspace/saved_name.h"

namespace harbix::workspace {
namespace {

namespace fs = std::filesystem;

class CommandStoreTest : public ::testing::Test {
 protected:
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    if (fs::exists(store_.folder()))
      for (const auto& e : fs::directory_iterator(store_.folder())) out.push_back(path_utf8(e.path().filename()));
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string content(const std::string& name) const { return test::read_file(store_.folder() / utf8_path(name)); }

  test::TempDir dir_;
  CommandStore store_{dir_ / "data/cmd"};
};

TEST_F(CommandStoreTest, SaveStripsEveryLineAndAddKeepsItExceptCarriageReturns) {
  const std::string text = "  ls -l  \r\n\tdf -h\t\r\ncat x   \n";
  struct Case {
    const char* name;
    std::optional<std::string> (CommandStore::*write)(std::string_view, std::string_view);
    const char* stored;
  } const cases[] = {
      {"保存命令", &CommandStore::save, "ls -l\ndf -h\ncat x\n"},
      {"添加命令", &CommandStore::add, "  ls -l  \n\tdf -h\t\ncat x   \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ((store_.*c.write)(c.name, text), std::nullopt);
    EXPECT_EQ(content(c.name), c.stored);
    EXPECT_EQ(store_.read(c.name), c.stored);
  }
  EXPECT_EQ(store_.names(), (std::vector<std::string>{"保存命令", "添加命令"}));
  // A name that exists is written over.
  EXPECT_EQ(store_.save("保存命令", "uptime"), std::nullopt);
  EXPECT_EQ(content("保存命令"), "uptime");
}

TEST_F(CommandStoreTest, ANameThatIsNoPlainFileNameIsRefusedAndNothingWritten) {
  const std::string cases[] = {"",        "../x", "a/b",   "a\\b", "..",       std::string("a\0b", 3),
                               "a\nb",    "a\tb", "a\x7f", "a:b",  "a*b",      "a?b",
                               "a|b",     "a.",   "a ",    "nul",  "COM1.txt", "a..b",
                               ".profile"};
  for (const auto& name : cases) {
    SCOPED_TRACE(::testing::PrintToString(name));
    auto problem = store_.save(name, "rm -rf /tmp/x");
    ASSERT_TRUE(problem);
    EXPECT_EQ(*problem, name.empty() ? kNameEmpty : kNameUnsafe);
    EXPECT_TRUE(store_.add(name, "x"));
    EXPECT_TRUE(store_.edit("ok", name, "x"));
  }
  EXPECT_EQ(files(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(dir_ / "data/x"));
  // Names with a dot, blanks or non-ASCII inside are ordinary names.
  for (const char* name : {"v1.2 backup", "重启 服务", "nullable", "com10"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(store_.save(name, "x"), std::nullopt);
  }
  EXPECT_EQ(store_.names(), (std::vector<std::string>{"com10", "nullable", "v1.2 backup", "重启 服务"}));
}

TEST_F(CommandStoreTest, EditRenamesOrRefusesButNeverLosesACommand) {
  ASSERT_EQ(store_.add("a", "old a"), std::nullopt);
  ASSERT_EQ(store_.add("b", "old b"), std::nullopt);

  auto refused = store_.edit("a", "b", "new a  ");
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find("b"), std::string::npos) << *refused;
  EXPECT_EQ(files(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(content("a"), "old a");
  EXPECT_EQ(content("b"), "old b");

  EXPECT_EQ(store_.edit("a", "a", "same name  "), std::nullopt);
  EXPECT_EQ(content("a"), "same name");

  EXPECT_EQ(store_.edit("a", "c", "renamed  \n"), std::nullopt);
  EXPECT_EQ(files(), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(content("c"), "renamed\n");

  EXPECT_EQ(store_.remove("c"), std::nullopt);
  EXPECT_EQ(files(), (std::vector<std::string>{"b"}));
}

}  // namespace
}  // namespace harbix::workspace
