#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "app/credentials.h"
#include "app/fernet.h"
#include "app/globals.h"
#include "app/logging.h"
#include "app/settings.h"
#include "app/settings_form.h"
#include "app/settings_table.h"
#include "support/setting_samples.h"
#include "support/temp_dir.h"

namespace harbix::app {
namespace {

struct RoundTrip {
  const char* name;
  const char* input;
  const char* expected;  // what a parse and rewrite leaves in the file
};

const RoundTrip kRoundTrips[] = {
    {"keeps section and key order", "[b]\nz = 1\na = 2\n[a]\nk = v\n", "[b]\nz = 1\na = 2\n\n[a]\nk = v\n\n"},
    {"normalises spacing and key case", "[ssh]\nTimeOut=5\n  max_thread :  7  \n", "[ssh]\ntimeout = 5\nmax_thread = 7\n\n"},
    {"keeps values verbatim", "[x]\np = 100%(a)s;#no comment\nq = a = b\n", "[x]\np = 100%(a)s;#no comment\nq = a = b\n\n"},
    {"drops comments and blank lines", "# head\n[x]\n; note\n\nk = v\n# tail\n", "[x]\nk = v\n\n"},
    {"keeps empty values and Chinese", "[x]\nempty =\n名 = 值\n", "[x]\nempty = \n名 = 值\n\n"},
    {"reads CRLF files", "[x]\r\nk = v\r\n", "[x]\nk = v\n\n"},
    {"ignores lines before any section", "k = v\n[x]\na = b\n", "[x]\na = b\n\n"},
    {"repeated section merges, last key wins", "[x]\nk = 1\n[y]\n[x]\nk = 2\n", "[x]\nk = 2\n\n[y]\n\n"},
};

TEST(IniFile, RoundTripsTable) {
  test::TempDir dir;
  for (const auto& c : kRoundTrips) {
    auto file = dir / "config.ini";
    test::write_file(file, c.input);
    IniFile ini;
    ini.read(file);
    ini.write(file);
    EXPECT_EQ(test::read_file(file), c.expected) << c.name;
  }
}

TEST(IniFile, ShorterRewriteLeavesNothingOfTheOldFile) {
  test::TempDir dir;
  auto file = dir / "config.ini";
  test::write_file(file, "[a]\nlong_key = " + std::string(500, 'x') + "\nother = 1\n");
  set_config("a", "long_key", "y", file);
  IniFile ini;
  ini.read(file);
  ASSERT_TRUE(ini.remove("a", "other"));
  ini.write(file);
  EXPECT_EQ(test::read_file(file), "[a]\nlong_key = y\n\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "config.ini.tmp"));
}

TEST(IniFile, ACopyWhoseReadFailedIsNeverWritten) {
  test::TempDir dir;
  auto file = dir / "config.ini";
  std::filesystem::create_directory(file);  // as root, a folder is what nobody can read as a file
  IniFile ini;
  EXPECT_THROW(ini.read(file), std::system_error);
  EXPECT_TRUE(ini.read_failed());
  ini.set("default", "last_rect", "1,2,3,4");
  auto other = dir / "other.ini";
  EXPECT_THROW(ini.write(other), std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(other));
  EXPECT_THROW(set_config("ssh", "timeout", "5", file), std::system_error);
  EXPECT_TRUE(std::filesystem::is_directory(file));

  // A missing file is an empty settings file, and a successful read makes the copy usable again.
  IniFile fresh;
  fresh.read(dir / "missing.ini");
  EXPECT_FALSE(fresh.read_failed());
  test::write_file(other, "[a]\nk = v\n");
  ini.read(other);
  EXPECT_FALSE(ini.read_failed());
  ini.write(other);
  EXPECT_EQ(test::read_file(other), "[a]\nk = v\n\n");
}

TEST(Config, GetAndSetReadTheFileEachTime) {
  test::TempDir dir;
  auto file = dir / "config.ini";
  test::write_file(file, "[ssh]\ntimeout = 10\n\n[deskora]\nvdi_user = a\n\n");
  EXPECT_EQ(get_config("ssh", "timeout", file), "10");
  set_config("ssh", "timeout", "5%", file);
  set_config("new", "key", "v", file);
  EXPECT_EQ(get_config("ssh", "timeout", file), "5%");
  EXPECT_EQ(test::read_file(file), "[ssh]\ntimeout = 5%\n\n[deskora]\nvdi_user = a\n\n[new]\nkey = v\n\n");
  EXPECT_THROW(get_config("ssh", "missing", file), ConfigError);
  EXPECT_THROW(get_config("nosuch", "timeout", file), ConfigError);
}

TEST(Colour, TriplesParseWithOrWithoutBlanks) {
  struct Case {
    const char* text;
    Rgb rgb;
  } const ok[] = {{"(0,0,0)", {0, 0, 0}}, {"(255, 255, 255)", {255, 255, 255}}, {"( 12 ,34,  56 )", {12, 34, 56}},
                  {"[1,2,3]", {1, 2, 3}}};
  for (const auto& c : ok) EXPECT_EQ(parse_colour(c.text), c.rgb) << c.text;
  for (const char* bad : {"", "()", "(1,2)", "(1,2,3,4)", "(a,b,c)", "(1,2,300)", "1,2,3"})
    EXPECT_THROW(parse_colour(bad), std::invalid_argument) << bad;
}

class InitConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_installation_key_cache();
    test::write_file(dir_ / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/桌面\"\n");
  }
  void TearDown() override { reset_installation_key_cache(); }
  test::TempDir dir_;
  test::ScopedEnv data_{"HARBIX_DATA_DIR", (dir_ / "data").string()};
  test::ScopedEnv home_{"HOME", dir_.path().string()};
  test::ScopedEnv xdg_{"XDG_CONFIG_HOME", dir_.path().string()};
};

TEST_F(InitConfigTest, LoadsEverySettingAndDecryptsCredentials) {
  auto file = dir_ / "config.ini";
  test::write_file(file, "[default]\nis_maximized = False\nlast_rect = 0,0,0,0\n\n"
                         "[ssh]\ntimeout = 7\nmax_thread = 12\nf_colour = (1, 2, 3)\nb_colour = (4,5,6)\n"
                         "download_path = /tmp/dl\n\n"
                         "[deskora]\nvdi_root_pwd = " + encrypt_message("rootpw") +
                         "\ndocker_port = 2222\nvdi_user = vdi\nvdi_user_pwd = plain%pw\nmysql_pwd = \n"
                         "wssh_port = 8866\n\n");
  std::string before = test::read_file(file);
  IniFile config;
  config.read(file);
  init_config(config, file);
  EXPECT_EQ(globals.timeout, 7);
  EXPECT_EQ(globals.max_thread, 12);
  EXPECT_EQ(globals.ssh_f_colour.get(), (Rgb{1, 2, 3}));
  EXPECT_EQ(globals.ssh_b_colour.get(), (Rgb{4, 5, 6}));
  EXPECT_EQ(globals.vdi_root_pwd.get(), "rootpw");
  EXPECT_EQ(globals.vdi_user_pwd.get(), "plain%pw") << "a plain-text credential is used as is";
  EXPECT_EQ(globals.vdi_mysql_pwd.get(), "");
  EXPECT_EQ(globals.docker_port.get(), "2222");
  EXPECT_EQ(globals.vdi_user.get(), "vdi");
  EXPECT_EQ(globals.wssh_port.get(), "8866");
  EXPECT_EQ(globals.download_path.get(), "/tmp/dl");
  EXPECT_EQ(test::read_file(file), before) << "nothing is written when download_path is set";
}

TEST_F(InitConfigTest, AForeignTokenIsUsedAsTypedTextAndTheSettingIsNamedInTheLog) {
  // config.ini copied from another installation: its tokens were made under another key.
  const std::string foreign = Fernet(Fernet::generate_key()).encrypt("their-secret");
  auto file = dir_ / "config.ini";
  test::write_file(file, "[ssh]\ndownload_path = /x\n\n[deskora]\nvdi_root_pwd = " + encrypt_message("ours") +
                             "\nvdi_user_pwd = " + foreign + "\nmysql_pwd = typed%plain\n\n");
  setup_error_log(dir_ / "error.log");
  IniFile config;
  config.read(file);
  init_config(config, file);
  close_error_log();
  EXPECT_EQ(globals.vdi_user_pwd.get(), foreign) << "still read as the credential itself";
  EXPECT_EQ(globals.vdi_root_pwd.get(), "ours");
  EXPECT_EQ(globals.vdi_mysql_pwd.get(), "typed%plain");
  const std::string log = test::read_file(dir_ / "error.log");
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string l; std::getline(in, l);)
    if (l.find("vdi_user_pwd") != std::string::npos) lines.push_back(l);
  ASSERT_EQ(lines.size(), 1u) << log;
  EXPECT_NE(lines[0].find(" - root - ERROR - "), std::string::npos) << lines[0];
  EXPECT_EQ(log.find(foreign.substr(0, 12)), std::string::npos) << "the value never reaches the log";
  for (const char* quiet : {"vdi_root_pwd", "mysql_pwd"})
    EXPECT_EQ(log.find(quiet), std::string::npos) << quiet << ": a valid token or typed text is no error";
}

TEST_F(InitConfigTest, EmptyDownloadPathBecomesDesktopFolderAndIsWrittenBack) {
  auto file = dir_ / "config.ini";
  test::write_file(file, "[ssh]\n# comment\ndownload_path =\ntimeout = 3\n");
  IniFile config;
  config.read(file);
  init_config(config, file);
  std::string expected = (dir_.path() / "桌面" / "harbixdownload").string();
  EXPECT_EQ(globals.download_path.get(), expected);
  EXPECT_EQ(get_config("ssh", "download_path", file), expected);
  EXPECT_EQ(test::read_file(file), "[ssh]\ndownload_path = " + expected + "\ntimeout = 3\n\n");
  EXPECT_FALSE(std::filesystem::exists(expected)) << "the folder itself is not created";
}

TEST_F(InitConfigTest, MissingAndMalformedValuesFallBack) {
  auto file = dir_ / "config.ini";
  test::write_file(file, "[ssh]\ntimeout = soon\nf_colour = red\ndownload_path = /x\n");
  IniFile config;
  config.read(file);
  init_config(config, file);
  EXPECT_EQ(globals.timeout, 10);
  EXPECT_EQ(globals.max_thread, 10);
  EXPECT_EQ(globals.ssh_f_colour.get(), (Rgb{0, 0, 0}));
  EXPECT_EQ(globals.vdi_root_pwd.get(), "");
}

TEST_F(InitConfigTest, ConfirmingTheSettingsLeavesNoCredentialInTheClear) {
  // The installation may type into the file credentials that the dialog does not show.
  struct Typed {
    const char* key;
    const char* plain;
  } const typed[] = {{"vdi_root_pwd", "typed-root"}, {"client_root_pwd", "typed-client"}, {"reset_pwd", "typed-reset"}};
  auto file = dir_ / "config.ini";
  std::string text = "[ssh]\ndownload_path = /x\n\n[deskora]\n";
  for (const auto& t : typed) text += std::string(t.key) + " = " + t.plain + "\n";
  test::write_file(file, text);
  IniFile config;
  config.read(file);
  init_config(config, file);
  apply_settings(settings_form_from_globals(), config, file);
  const std::string written = test::read_file(file);
  IniFile stored;
  stored.read(file);
  for (const auto& t : typed) {
    EXPECT_EQ(written.find(t.plain), std::string::npos) << t.key << " left in the clear:\n" << written;
    EXPECT_EQ(read_credential(stored.get("deskora", t.key).value()), t.plain) << t.key;
  }
}

// File -> shared state -> the dialog's form -> shared state and file, for every setting of the
// table, with the keys the program does not know kept.
TEST_F(InitConfigTest, EverySettingRoundTripsThroughFileStateAndForm) {
  const auto table = settings_table();
  auto file = dir_ / "config.ini";
  IniFile seed = test::file_of_first_samples();
  seed.set("ssh", "someone_elses_key", "kept %(x)s");
  seed.set("later", "key", "v");
  seed.write(file);

  IniFile config;
  config.read(file);
  init_config(config, file);
  SettingsForm form = settings_form_from_globals();
  for (std::size_t i = 0; i < table.size(); ++i) {
    const Setting& s = table[i];
    const std::string first = test::setting_sample(s, i, 0);
    if (!std::holds_alternative<std::monostate>(s.field)) {
      EXPECT_EQ(state_value(s), first) << s.name << " loaded";
    }
    EXPECT_EQ(form.count(std::string(s.name)), in_settings_dialog(s) ? 1u : 0u) << s.name;
    if (!in_settings_dialog(s)) continue;
    EXPECT_EQ(form[std::string(s.name)], first) << s.name << " in the form";
    form[std::string(s.name)] = test::setting_sample(s, i, 1);
  }
  apply_settings(form, config, file);

  const std::string written = test::read_file(file);
  IniFile stored;
  stored.read(file);
  for (std::size_t i = 0; i < table.size(); ++i) {
    const Setting& s = table[i];
    const std::string expected = test::setting_sample(s, i, in_settings_dialog(s) ? 1 : 0);
    EXPECT_EQ(read_setting(stored, s), expected) << s.name << " stored";
    if (!std::holds_alternative<std::monostate>(s.field)) {
      EXPECT_EQ(state_value(s), s.next_start ? test::setting_sample(s, i, 0) : expected) << s.name << " applied";
    }
    if (s.kind == SettingKind::Credential) {
      EXPECT_EQ(written.find(expected), std::string::npos) << s.name << " in the clear:\n" << written;
      EXPECT_EQ(decrypt_message(stored.get(s.section, s.key).value()), expected) << s.name << " is a token";
    }
  }
  EXPECT_EQ(stored.get("ssh", "someone_elses_key"), "kept %(x)s");
  EXPECT_EQ(stored.get("later", "key"), "v");

  IniFile next_start;
  next_start.read(file);
  init_config(next_start, file);
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (!std::holds_alternative<std::monostate>(table[i].field)) {
      EXPECT_EQ(state_value(table[i]), read_setting(stored, table[i])) << table[i].name << " after a restart";
    }
  }
  EXPECT_EQ(test::read_file(file), written) << "loading writes nothing";
}

TEST_F(InitConfigTest, AnOlderFileLoadsQuietlyAndAMalformedHashIsNotUsed) {
  // A file from before the quick-connect and reset settings existed, with a hash typed wrong.
  auto file = dir_ / "config.ini";
  test::write_file(file, "[default]\nis_maximized = False\nlast_rect = 0,0,0,0\n\n"
                         "[ssh]\ntimeout = 10\nmax_thread = 10\nf_colour = (0, 0, 0)\nb_colour = (255, 255, 255)\n"
                         "download_path = /x\n\n"
                         "[deskora]\nvdi_root_pwd = \ndocker_port = 2222\nvdi_user = \nvdi_user_pwd = \nmysql_pwd = \n"
                         "wssh_port = 8866\nreset_pwd_hash = 0123456789ABCDEF0123456789ABCDEF\n\n");
  globals.reset_pwd_hash = "stale";
  globals.client_root_pwd = "stale";
  setup_error_log(dir_ / "error.log");
  IniFile config;
  config.read(file);
  init_config(config, file);
  close_error_log();
  EXPECT_EQ(globals.client_root_pwd.get(), "");
  EXPECT_EQ(globals.reset_pwd.get(), "");
  EXPECT_EQ(globals.update_server.get(), "");
  EXPECT_EQ(globals.reset_pwd_hash.get(), "") << "a reset with it would give users an unknown password";
  const std::string log = test::read_file(dir_ / "error.log");
  EXPECT_NE(log.find("reset_pwd_hash"), std::string::npos) << log;
  EXPECT_EQ(log.find("0123456789"), std::string::npos) << "the stored password form is not logged";
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << "keys an older file lacks are no error:\n" << log;
}

TEST(SettingsTable, EachKeyAndNameIsDescribedOnce) {
  std::set<std::pair<std::string_view, std::string_view>> keys;
  std::set<std::string_view> names;
  for (const Setting& s : settings_table()) {
    EXPECT_TRUE(keys.insert({s.section, s.key}).second) << s.section << " " << s.key;
    EXPECT_TRUE(names.insert(s.name).second) << s.name;
    EXPECT_EQ(&setting(s.name), &s);
  }
  EXPECT_THROW(setting("nosuch"), std::out_of_range);
  // The passwords, and nothing else, are kept as tokens.
  std::set<std::string_view> tokens;
  for (const Setting& s : settings_table())
    if (s.kind == SettingKind::Credential) tokens.insert(s.key);
  EXPECT_EQ(tokens, (std::set<std::string_view>{"vdi_root_pwd", "vdi_user_pwd", "mysql_pwd", "client_root_pwd",
                                                "reset_pwd"}));
  // The distributed file holds every setting, in the table's order.
  IniFile dist;
  dist.read(std::filesystem::path(HARBIX_SOURCE_DIR) / "dist" / "config.ini");
  std::vector<std::pair<std::string, std::string>> in_file, in_table;
  for (const auto& [section, entries] : dist.sections())
    for (const auto& [key, value] : entries) in_file.emplace_back(section, key);
  for (const Setting& s : settings_table()) in_table.emplace_back(s.section, s.key);
  EXPECT_EQ(in_file, in_table);
}

}  // namespace
}  // namespace harbix::app
