#include <gtest/gtest.h>

#include <sstream>

#include "app/credentials.h"
#include "app/fernet.h"
#include "app/globals.h"
#include "app/logging.h"
#include "app/settings.h"
#include "app/settings_form.h"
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

}  // namespace
}  // namespace harbix::app

namespace harbix::app {
namespace {

TEST_F(InitConfigTest, ConfirmingTheSettingsLeavesNoCredentialInTheClear) {
  // The installation may type the credentials the dialog does not show into the file.
  auto file = dir_ / "config.ini";
  test::write_file(file, "[ssh]\ndownload_path = /x\n\n[deskora]\nvdi_root_pwd = typed-root\n"
                         "client_root_pwd = typed-client\nreset_pwd = typed-reset\n\n");
  IniFile config;
  config.read(file);
  init_config(config, file);
  apply_settings(settings_form_from_globals(), config, file);
  const std::string text = test::read_file(file);
  IniFile stored;
  stored.read(file);
  for (const char* key : {"vdi_root_pwd", "client_root_pwd", "reset_pwd"}) {
    const std::string plain = std::string("typed-") + (key[0] == 'v' ? "root" : key[0] == 'c' ? "client" : "reset");
    EXPECT_EQ(text.find(plain), std::string::npos) << key << " left in the clear:\n" << text;
    EXPECT_EQ(decrypt_message(stored.get("deskora", key).value()), plain) << key;
  }
}

}  // namespace
}  // namespace harbix::app
