#include <set>
#include <string>

#include <gtest/gtest.h>
#include <wx/image.h>

#include "kit/Images.h"

namespace harbix::kit {
namespace {

struct Stated {
  const char* key;
  int width, height;
};

// The catalogue as the rest of the program expects it.
const Stated kCatalogue[] = {
    {"bt_moniter", 20, 20},     {"caozuo", 20, 20},        {"chmod", 16, 16},         {"cluster", 16, 16},
    {"cmd", 16, 16},            {"config", 20, 20},        {"console", 20, 20},       {"copy_path", 16, 16},
    {"default_file", 16, 16},   {"default_folder", 16, 16}, {"dhcp", 32, 32},         {"disconnect", 16, 16},
    {"download", 16, 16},       {"file_edit", 16, 16},     {"file_showall", 16, 16},  {"ftp", 32, 32},
    {"gfs", 16, 16},            {"greenball", 16, 16},     {"image", 24, 24},         {"ipmi", 20, 20},
    {"logo", 23, 23},           {"md5", 34, 32},           {"moniter", 20, 20},       {"networkscan", 32, 32},
    {"node", 24, 24},           {"openfile", 20, 20},      {"deskora", 20, 20},       {"partion", 16, 16},
    {"path_computer", 16, 16},  {"path_desktop", 16, 16},  {"path_document", 16, 16}, {"path_download", 16, 16},
    {"reconnect", 16, 16},      {"redball", 16, 16},       {"refresh", 16, 16},       {"rename", 16, 16},
    {"sftp", 20, 20},           {"showlog", 20, 20},       {"split", 20, 20},         {"ssh", 20, 20},
    {"ssh_back", 16, 16},       {"ssh_cancel", 20, 20},    {"ssh_console", 16, 16},   {"ssh_only", 20, 20},
    {"tools", 20, 20},          {"upload", 16, 16},        {"vdi_disconnect", 20, 20}, {"vdi_log", 24, 24},
    {"vdi_network", 24, 24},    {"vdi_refresh", 20, 20},   {"vm", 24, 24},            {"yellowball", 16, 16},
};

TEST(Images, EveryKeyYieldsABitmapOfItsStatedSize) {
  for (const auto& s : kCatalogue) {
    SCOPED_TRACE(s.key);
    const wxBitmap bitmap = get_image(s.key);
    ASSERT_TRUE(bitmap.IsOk());
    EXPECT_EQ(bitmap.GetWidth(), s.width);
    EXPECT_EQ(bitmap.GetHeight(), s.height);
    EXPECT_EQ(Images::entry(s.key).size(), wxSize(s.width, s.height));
    const wxImage image = bitmap.ConvertToImage();
    ASSERT_TRUE(image.HasAlpha());
    int opaque = 0;
    for (int y = 0; y < image.GetHeight(); ++y)
      for (int x = 0; x < image.GetWidth(); ++x) opaque += image.GetAlpha(x, y) > 128;
    EXPECT_GT(opaque, 10) << "the icon draws something";
  }
}

TEST(Images, HoldsExactlyTheCatalogueKeys) {
  std::set<std::string> expected;
  for (const auto& s : kCatalogue) expected.insert(s.key);
  const auto keys = Images::keys();
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), expected);
}

TEST(Images, StoresBase64PngText) {
  const auto text = Images::entry("logo").png_base64();
  EXPECT_EQ(text.substr(0, 8), "iVBORw0K");  // the PNG signature in Base64
}

TEST(Images, UnknownKeyIsAnError) { EXPECT_THROW(get_image("no_such_icon"), std::out_of_range); }

TEST(Images, FoldPanelIconsAre16Pixels) {
  for (const char* name : {"fold_expanded", "fold_collapsed"}) {
    EXPECT_EQ(kit_icon(name).GetSize(), wxSize(16, 16)) << name;
  }
}

}  // namespace
}  // namespace harbix::kit
