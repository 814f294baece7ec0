#include <gtest/gtest.h>

#include "remote/sftp_listing.h"

namespace harbix::remote {
namespace {

namespace sftp = ssh::sftp;

TEST(SftpListing, ModeTextsOfEveryKindAndSpecialBit) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0040755, "drwxr-xr-x"}, {0100644, "-rw-r--r--"}, {0120777, "lrwxrwxrwx"}, {0104755, "-rwsr-xr-x"},
      {0102644, "-rw-r-Sr--"}, {0041777, "drwxrwxrwt"}, {0041776, "drwxrwxrwT"}, {0020620, "crw--w----"},
      {0060660, "brw-rw----"}, {0010600, "prw-------"}, {0140755, "srwxr-xr-x"}, {0, "----------"},
  };
  for (const auto& [mode, text] : cases) EXPECT_EQ(mode_text(mode), text) << std::oct << mode;
}

TEST(SftpListing, HiddenNamesAndKindsOfLinksByTheirTargets) {
  EXPECT_TRUE(shown("a", false));
  EXPECT_FALSE(shown(".a", false));
  EXPECT_TRUE(shown(".a", true));
  sftp::Attributes dir, file, link;
  dir.flags = file.flags = link.flags = sftp::ATTR_PERMISSIONS;
  dir.permissions = 0040755;
  file.permissions = 0100644;
  link.permissions = 0120777;
  EXPECT_EQ(kind_of(dir), EntryKind::folder);
  EXPECT_EQ(kind_of(file), EntryKind::file);
  EXPECT_EQ(kind_of(link, &dir), EntryKind::folder_link);
  EXPECT_EQ(kind_of(link, &file), EntryKind::file_link);
}

}  // namespace
}  // namespace harbix::remote
