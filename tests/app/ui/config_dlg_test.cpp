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

}  // namespace
}  // namespace harbix::app::ui
