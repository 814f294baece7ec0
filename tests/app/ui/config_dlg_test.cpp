#include <gtest/gtest.h>
#include <wx/textctrl.h>

#include <filesystem>
#include <functional>
#include <stdexcept>

#include "app/credentials.h"
#include "app/globals.h"
#include "app/settings_form.h"
#include "app/ui/Myframe.h"
#include "app/ui/config_dlg.h"
#include "gui/harness.h"
#include "support/setting_samples.h"
#include "support/temp_dir.h"

namespace harbix::app::ui {
namespace {

// A fresh working folder with its own key folder; config.ini holds the first sample of every
// setting, and keys and a section the program does not know.
class ConfigDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    reset_installation_key_cache();
    IniFile seed = test::file_of_first_samples();
    seed.set("deskora", "someone_elses_key", "kept");
    seed.set("later", "key", "v");
    seed.write("config.ini");
  }
  void TearDown() override {
    for (wxWindow* w : wxTopLevelWindows) w->Destroy();
    gui::settle();
    reset_installation_key_cache();
    std::filesystem::current_path(old_cwd_);
  }
  // Opens the settings dialog of `frame` and runs `fn` on it inside its modal loop.
  static void with_dialog(Myframe* frame, std::function<void(config_dlg&)> fn) {
    wxTheApp->CallAfter([fn] {
      for (wxWindow* w : wxTopLevelWindows)
        if (auto* dlg = dynamic_cast<config_dlg*>(w)) fn(*dlg);
    });
    wxCommandEvent none;
    frame->OnConfig(none);
  }

  test::TempDir dir_;
  test::ScopedEnv data_{"HARBIX_DATA_DIR", (dir_ / "keys").string()};
  std::filesystem::path old_cwd_;
};

TEST_F(ConfigDialogTest, EverySettingRoundTripsThroughFileStateAndDialog) {
  const auto table = settings_table();
  auto* frame = new Myframe(false);
  frame->Show();
  gui::settle(frame);

  with_dialog(frame, [&](config_dlg& dlg) {
    for (std::size_t i = 0; i < table.size(); ++i) {
      const Setting& s = table[i];
      if (!in_settings_dialog(s)) {
        EXPECT_THROW(dlg.field(s.name), std::out_of_range) << s.name << " is not the dialog's to edit";
        continue;
      }
      EXPECT_EQ(dlg.value(s.name), test::setting_sample(s, i, 0)) << s.name << " shown";
      if (s.kind == SettingKind::Credential) {
        EXPECT_TRUE(dlg.field(s.name)->HasFlag(wxTE_PASSWORD)) << s.name << " is masked";
      }
      dlg.set_value(s.name, test::setting_sample(s, i, 1));
    }
    dlg.EndModal(wxID_OK);
  });

  const std::string written = test::read_file("config.ini");
  IniFile stored;
  stored.read("config.ini");
  for (std::size_t i = 0; i < table.size(); ++i) {
    const Setting& s = table[i];
    const std::string first = test::setting_sample(s, i, 0);
    const std::string expected = in_settings_dialog(s) ? test::setting_sample(s, i, 1) : first;
    EXPECT_EQ(read_setting(stored, s), expected) << s.name << " stored";
    if (!std::holds_alternative<std::monostate>(s.field)) {
      EXPECT_EQ(state_value(s), s.next_start ? first : expected) << s.name << " applied";
    }
    if (s.kind == SettingKind::Credential) {
      EXPECT_EQ(written.find(expected), std::string::npos) << s.name << " in the clear:\n" << written;
      EXPECT_EQ(decrypt_message(stored.get(s.section, s.key).value()), expected) << s.name << " is a token";
    }
  }
  EXPECT_EQ(stored.get("deskora", "someone_elses_key"), "kept");
  EXPECT_EQ(stored.get("later", "key"), "v");

  // The next start shows what was confirmed, the port included.
  frame->Close(true);
  gui::settle();
  frame = new Myframe(false);
  gui::settle(frame);
  with_dialog(frame, [&](config_dlg& dlg) {
    for (std::size_t i = 0; i < table.size(); ++i) {
      if (in_settings_dialog(table[i])) {
        EXPECT_EQ(dlg.value(table[i].name), test::setting_sample(table[i], i, 1)) << table[i].name << " next start";
      }
    }
    dlg.EndModal(wxID_CANCEL);
  });
}

// The desktop page's reset password and its stored form are edited on the deskora page: the
// password masked and kept as a token, the hash as it is; a hash not in the platform's form
// (32 lower-case hexadecimal characters) is refused and nothing of the form is applied.
TEST_F(ConfigDialogTest, ResetPasswordAndHashAreEditedOnTheDeskoraPage) {
  auto* frame = new Myframe(false);
  frame->Show();
  gui::settle(frame);
  struct Case {
    const char* password;
    const char* hash;
    bool stored;
  };
  const Case cases[] = {
      {"Re'set 密码1", "0123456789abcdef0123456789abcdef", true},
      {"other", "0123456789ABCDEF0123456789ABCDEF", false},  // upper case
      {"other", "0123456789abcdef", false},                  // too short
      {"", "", true},                                        // no reset configured
  };
  std::string want_pwd = globals.reset_pwd, want_hash = globals.reset_pwd_hash;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hash);
    with_dialog(frame, [&](config_dlg& dlg) {
      try {
        EXPECT_TRUE(dlg.field("reset_pwd")->HasFlag(wxTE_PASSWORD));
        EXPECT_EQ(dlg.field("reset_pwd")->GetParent(), dlg.field("vdi_mysql_pwd")->GetParent()) << "the deskora page";
        dlg.set_value("reset_pwd", c.password);
        dlg.set_value("reset_pwd_hash", c.hash);
      } catch (const std::out_of_range& e) {
        ADD_FAILURE() << e.what();
      }
      dlg.EndModal(wxID_OK);
    });
    if (c.stored) {
      want_pwd = c.password;
      want_hash = c.hash;
    }
    EXPECT_EQ(globals.reset_pwd.get(), want_pwd);
    EXPECT_EQ(globals.reset_pwd_hash.get(), want_hash);
    IniFile stored;
    stored.read("config.ini");
    EXPECT_EQ(read_setting(stored, setting("reset_pwd")), want_pwd);
    EXPECT_EQ(stored.get("deskora", "reset_pwd_hash").value_or(""), want_hash);
    if (!want_pwd.empty()) {
      EXPECT_EQ(test::read_file("config.ini").find(want_pwd), std::string::npos) << "a token, not the clear text";
    }
  }
}

}  // namespace
}  // namespace harbix::app::ui
