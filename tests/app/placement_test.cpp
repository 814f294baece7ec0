#include <gtest/gtest.h>

#include "app/credentials.h"
#include "app/placement.h"
#include "app/settings_form.h"
#include "support/temp_dir.h"

namespace harbix::app {
namespace {

TEST(Placement, ReadsWhatTheCloseSequenceStores) {
  struct Case {
    const char* maximized;
    const char* rect;
    Placement expected;
  } const cases[] = {
      {"False", "0,0,0,0", {false, std::nullopt}},
      {"True", "10,20,800,600", {true, std::nullopt}},
      {"true", "10,20,800,600", {false, Rect{10, 20, 800, 600}}},
      {"False", "-8,-8,1936,1056", {false, Rect{-8, -8, 1936, 1056}}},
      {"False", "1,2,3", {false, std::nullopt}},
      {"False", "a,b,c,d", {false, std::nullopt}},
      {"False", "5,5,100,0", {false, std::nullopt}},
  };
  for (const auto& c : cases) {
    IniFile ini;
    ini.set("default", "is_maximized", c.maximized);
    ini.set("default", "last_rect", c.rect);
    Placement p = read_placement(ini);
    EXPECT_EQ(p.maximized, c.expected.maximized) << c.maximized << " " << c.rect;
    EXPECT_EQ(p.rect, c.expected.rect) << c.maximized << " " << c.rect;
  }
  IniFile ini;
  store_placement(ini, {3, 4, 1024, 720}, true);
  EXPECT_EQ(ini.to_text(), "[default]\nlast_rect = 3,4,1024,720\nis_maximized = True\n\n");
}

class SettingsFormTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_installation_key_cache(); }
  void TearDown() override { reset_installation_key_cache(); }
  test::TempDir dir_;
  test::ScopedEnv data_{"HARBIX_DATA_DIR", (dir_ / "data").string()};
};

TEST_F(SettingsFormTest, ConfirmTakesEffectAndStoresTokens) {
  auto file = dir_ / "config.ini";
  test::write_file(file, "[default]\nis_maximized = False\nlast_rect = 1,2,3,4\n\n[ssh]\ntimeout = 10\n\n"
                         "[deskora]\nvdi_root_pwd = plain-root\nwssh_port = 8866\n\n");
  IniFile config;
  config.read(file);
  init_config(config, file);
  EXPECT_EQ(globals.vdi_root_pwd.get(), "plain-root");

  SettingsForm form = settings_form_from_globals();
  form["timeout"] = "5";
  form["max_thread"] = "99";
  form["wssh_port"] = "9000";
  form["vdi_user_pwd"] = "";
  apply_settings(form, config, file);

  EXPECT_EQ(globals.timeout, 5) << "the next login uses it at once";
  EXPECT_EQ(globals.max_thread, 60);
  EXPECT_EQ(globals.wssh_port.get(), "8866") << "the server keeps its port until the next start";
  IniFile stored;
  stored.read(file);
  EXPECT_EQ(stored.get("ssh", "timeout"), "5");
  EXPECT_EQ(stored.get("deskora", "wssh_port"), "9000");
  EXPECT_EQ(stored.get("default", "last_rect"), "1,2,3,4") << "placement as loaded at start";
  std::string root = stored.get("deskora", "vdi_root_pwd").value();
  EXPECT_NE(root, "plain-root") << "a plain credential becomes a token";
  EXPECT_EQ(decrypt_message(root), "plain-root");
  std::string empty = stored.get("deskora", "vdi_user_pwd").value();
  EXPECT_FALSE(empty.empty()) << "an empty field is the token of the empty text";
  EXPECT_EQ(read_credential(empty), "");
}

}  // namespace
}  // namespace harbix::app
