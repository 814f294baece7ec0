#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/local_files.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace harbix::platform {
namespace {

std::string mount_table(const std::string& name) { return test::test_data("platform/" + name); }

std::vector<std::string> roots(const std::vector<LocalDrive>& drives) {
  std::vector<std::string> out;
  for (const auto& d : drives) out.push_back(d.root);
  return out;
}

TEST(LocalDrives, TheMountTableGivesTheFileSystemsAUserPicksFrom) {
  // A desktop: devices of the root, /home, a data disk and a USB stick (a blank in its
  // name); not the EFI partition, snaps, /run or the kernel's trees, and /data only once.
  EXPECT_EQ(roots(drives_from_mount_table(mount_table("mounts-desktop.txt"), "/home/engineer")),
            (std::vector<std::string>{"/", "/home/engineer", "/data", "/home", "/media/engineer/USB STICK"}));
  // A virtual machine whose second mount of the root device sits under /run.
  EXPECT_EQ(roots(drives_from_mount_table(mount_table("mounts-vm.txt"), "/root")),
            (std::vector<std::string>{"/", "/root"}));
  // A container without a block device for its root still has "/".
  EXPECT_EQ(roots(drives_from_mount_table("overlay / overlay rw 0 0\n", "")), (std::vector<std::string>{"/"}));
}

TEST(LocalPaths, JoiningAndGoingUpOnBothSystems) {
  using Up = std::optional<std::string>;
  const std::vector<std::tuple<std::string, std::string, Up>> windows = {
      {"C:\\Users\\a", "C:\\Users\\a\\x", "C:\\Users"},
      {"C:\\Users", "C:\\Users\\x", "C:\\"},
      {"C:\\", "C:\\x", std::nullopt},
      {"D:", "D:\\x", std::nullopt},
  };
  for (const auto& [folder, joined, up] : windows) {
    EXPECT_EQ(join_local_windows(folder, "x"), joined) << folder;
    EXPECT_EQ(local_parent_windows(folder), up) << folder;
  }
  const std::vector<std::tuple<std::string, std::string, Up>> posix = {
      {"/home/a", "/home/a/x", "/home"},
      {"/home/a/", "/home/a/x", "/home"},
      {"/home", "/home/x", "/"},
      {"/", "/x", std::nullopt},
  };
  for (const auto& [folder, joined, up] : posix) {
    EXPECT_EQ(join_local_posix(folder, "x"), joined) << folder;
    EXPECT_EQ(local_parent_posix(folder), up) << folder;
  }
}

TEST(LocalPaths, HiddenMeansALeadingDotHere) {
  EXPECT_TRUE(is_hidden_entry("/home/a/.bashrc"));
  EXPECT_FALSE(is_hidden_entry("/home/a/notes.txt"));
  EXPECT_FALSE(is_hidden_entry("/home/a/x.y"));
}

}  // namespace
}  // namespace harbix::platform
