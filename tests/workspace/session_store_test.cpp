#include <gtest/gtest.h>

#include <algorithm>

#include "app/credentials.h"
#include "app/ini_file.h"
#include "support/temp_dir.h"
#include "workspace/saved_name.h"
#include "workspace/session_store.h"

namespace harbix::workspace {
namespace {

namespace fs = std::filesystem;

class SessionStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { app::reset_installation_key_cache(); }
  void TearDown() override { app::reset_installation_key_cache(); }

  fs::path file(const std::string& name) const { return folder_ / utf8_path(name); }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    if (fs::exists(folder_))
      for (const auto& e : fs::directory_iterator(folder_)) out.push_back(path_utf8(e.path().filename()));
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string stored(const std::string& name, const char* key) const {
    app::IniFile ini;
    ini.read(file(name));
    return ini.get("sshclient", key).value_or("<missing>");
  }
  static ConnectInfo info(std::string name, std::string password = "pw", std::string desc = "d") {
    return {"3", "10.0.0.1", "2222", "admin", std::move(password), std::move(name), std::move(desc)};
  }

  test::TempDir dir_;
  test::ScopedEnv data_{"HARBIX_DATA_DIR", (dir_ / "key").string()};
  fs::path folder_ = dir_ / "data/sshclient";
  fs::path template_ = dir_ / "template.ini";
  SessionStore store_{folder_, template_};
};

TEST_F(SessionStoreTest, ANewFileIsTheTemplateWithTheSixKeysSet) {
  test::write_file(template_, "[sshclient]\nnum = 9\nuser = x\nextra = kept\nhost = 1.1.1.1\n\n[other]\nk = v\n");
  ASSERT_EQ(store_.save(info("lab")), std::nullopt);
  const std::string text = test::read_file(file("lab"));
  const std::string token = stored("lab", "password");
  EXPECT_EQ(text, "[sshclient]\nnum = 3\nuser = admin\nextra = kept\nhost = 10.0.0.1\nport = 2222\npassword = " +
                      token + "\ndesc = d\n\n[other]\nk = v\n\n");
  EXPECT_TRUE(app::looks_like_token(token));
  EXPECT_EQ(store_.read("lab"), info("lab"));
}

TEST_F(SessionStoreTest, AMissingTemplateIsWrittenFromTheFormDefaults) {
  EXPECT_EQ(read_template(template_), default_form_values());
  ASSERT_TRUE(fs::exists(template_));
  fs::remove(template_);
  ASSERT_EQ(store_.save(info("s")), std::nullopt);
  EXPECT_EQ(store_.read("s"), info("s"));
  app::IniFile t;
  t.read(template_);
  EXPECT_EQ(t.get("sshclient", "host"), "172.31.13.240");
  EXPECT_EQ(t.get("sshclient", "num"), "2");
  // The form's closing keeps what else the template holds.
  test::write_file(template_, "[sshclient]\nhost = 1.1.1.1\nmine = 1\n");
  write_template({"5", "10.1.1.1", "22", "root", "pw", "", "desc"}, template_);
  EXPECT_EQ(read_template(template_), (ConnectInfo{"5", "10.1.1.1", "22", "root", "pw", "", "desc"}));
  t.read(template_);
  EXPECT_EQ(t.get("sshclient", "mine"), "1");
}

TEST_F(SessionStoreTest, NamesCopiesAndValuesComeBackAsTheyWere) {
  fs::create_directories(folder_);
  EXPECT_EQ(store_.first_free_name(), "新建会话");
  test::write_file(file("新建会话"), "");
  test::write_file(file("新建会话(2)"), "");
  EXPECT_EQ(store_.first_free_name(), "新建会话(3)");

  ConnectInfo percent = info("lab", "p%w%(x)s%%", "100% %s %(desc)s");
  ASSERT_EQ(store_.save(percent), std::nullopt);
  EXPECT_EQ(store_.read("lab"), percent);
  std::string copy;
  ASSERT_EQ(store_.save_copy("lab", &copy), std::nullopt);
  EXPECT_EQ(copy, "lab-副本");
  ASSERT_EQ(store_.save_copy(copy, &copy), std::nullopt);
  EXPECT_EQ(copy, "lab-副本-副本");
  EXPECT_EQ(test::read_file(file(copy)), test::read_file(file("lab")));
  EXPECT_EQ(store_.list().size(), 3u) << "the two empty files are not sessions";
}

TEST_F(SessionStoreTest, APlainPasswordIsReadAndTheNextEditStoresAToken) {
  fs::create_directories(folder_);
  test::write_file(file("old"),
                   "[sshclient]\nhost = 10.0.0.7\nport = 22\nuser = root\npassword = plain%pw\ndesc = \nnum = 1\n");
  test::write_file(file("no-num"), "[sshclient]\nhost = 10.0.0.8\nport = 22\nuser = root\npassword = x\ndesc = \n");
  test::write_file(file("no-section"), "host = 10.0.0.9\n");
  auto listed = store_.list();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].password, "plain%pw");
  EXPECT_EQ(store_.read("no-num"), std::nullopt);
  EXPECT_TRUE(store_.edit("no-num", info("no-num")));

  ConnectInfo edited = *store_.read("old");
  ASSERT_EQ(store_.edit("old", edited), std::nullopt);
  EXPECT_TRUE(app::looks_like_token(stored("old", "password")));
  EXPECT_EQ(store_.read("old"), edited);
}

TEST_F(SessionStoreTest, ARenameInEditMovesTheFileOrIsRefusedWithBothKept) {
  ASSERT_EQ(store_.save(info("a", "pa")), std::nullopt);
  ASSERT_EQ(store_.save(info("b", "pb")), std::nullopt);
  const std::string a_before = test::read_file(file("a"));
  const std::string b_before = test::read_file(file("b"));

  auto refused = store_.edit("a", info("b", "new"));
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find("b"), std::string::npos) << *refused;
  EXPECT_EQ(files(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(test::read_file(file("a")), a_before);
  EXPECT_EQ(test::read_file(file("b")), b_before);

  ASSERT_EQ(store_.edit("a", info("c", "pc")), std::nullopt);
  EXPECT_EQ(files(), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(store_.read("c"), info("c", "pc"));

  for (const std::string& bad : {std::string("../x"), std::string("a/b"), std::string("x\0y", 3), std::string("..")}) {
    SCOPED_TRACE(::testing::PrintToString(bad));
    EXPECT_TRUE(store_.edit("c", info(bad)));
    EXPECT_TRUE(store_.save(info(bad)));
    EXPECT_TRUE(store_.save_copy(bad));
  }
  EXPECT_EQ(files(), (std::vector<std::string>{"b", "c"}));
  EXPECT_FALSE(fs::exists(dir_ / "data/x"));
  EXPECT_EQ(store_.remove("b"), std::nullopt);
  EXPECT_EQ(files(), (std::vector<std::string>{"c"}));
}

TEST_F(SessionStoreTest, ALineBreakInAValueStaysInThatValue) {
  ASSERT_EQ(store_.save(info("s", "pw", "two\nhost = 6.6.6.6\r\nlines")), std::nullopt);
  auto back = store_.read("s");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->host, "10.0.0.1");
  EXPECT_EQ(back->desc, "two host = 6.6.6.6  lines");
}

}  // namespace
}  // namespace harbix::workspace

namespace harbix::workspace {
namespace {

class SessionAuthTest : public SessionStoreTest {};

TEST_F(SessionAuthTest, KeyAndAgentSessionsKeepTheirChoiceAndThePassphraseOnlyAsAToken) {
  ConnectInfo key = info("by-key", "");
  key.auth = "key";
  key.key_file = "/home/eng/.ssh/id_ed25519";
  key.passphrase = "Se%cret phrase";
  ConnectInfo agent = info("by-agent", "");
  agent.auth = "agent";
  for (const ConnectInfo& c : {key, agent}) {
    ASSERT_EQ(store_.save(c), std::nullopt);
    EXPECT_EQ(store_.read(c.name), c);
  }
  const std::string text = test::read_file(file("by-key"));
  EXPECT_EQ(text.find("Se%cret"), std::string::npos) << "the passphrase is never stored in the clear";
  EXPECT_TRUE(app::looks_like_token(stored("by-key", "passphrase")));
  EXPECT_EQ(stored("by-key", "auth"), "key");
  EXPECT_EQ(stored("by-agent", "passphrase"), "") << "no passphrase given, none stored";
  // The six keys stay readable as they were.
  for (const char* k : {"host", "port", "user", "password", "desc", "num"}) EXPECT_NE(stored("by-key", k), "<missing>");
}

TEST_F(SessionAuthTest, TheTemplateKeepsTheKeyChoiceButNotThePassphrase) {
  ConnectInfo form = info("", "");
  form.auth = "key";
  form.key_file = "/keys/id_rsa";
  form.passphrase = "typed once";
  write_template(form, template_);
  const ConnectInfo read = read_template(template_);
  EXPECT_EQ(read.auth, "key");
  EXPECT_EQ(read.key_file, "/keys/id_rsa");
  EXPECT_EQ(read.passphrase, "");
  EXPECT_EQ(test::read_file(template_).find("typed once"), std::string::npos);
}

TEST_F(SessionAuthTest, AFileWithOnlyTheSixKeysIsAPasswordLogin) {
  fs::create_directories(folder_);
  test::write_file(file("old"),
                   "[sshclient]\nhost = 10.0.0.1\nport = 22\nuser = root\npassword = plain\ndesc = \nnum = 1\n\n");
  const auto read = store_.read("old");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->auth, "password");
  EXPECT_EQ(read->password, "plain");
  EXPECT_EQ(read->key_file, "");
  // Saved again as a password login, it gets no new keys.
  ConnectInfo again = *read;
  again.name = "old2";
  ASSERT_EQ(store_.save(again), std::nullopt);
  EXPECT_EQ(stored("old2", "auth"), "<missing>");
  // An unknown choice someone typed in is a password login, not a failure.
  test::write_file(
      file("odd"),
      "[sshclient]\nhost = 10.0.0.1\nport = 22\nuser = root\npassword = p\ndesc = \nnum = 1\nauth = magic\n\n");
  EXPECT_EQ(store_.read("odd")->auth, "password");
}

}  // namespace
}  // namespace harbix::workspace
