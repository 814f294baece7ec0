// The program's own folder, and descriptor copies for an event loop that closes what it
// watches: the copy outlives the original and is not handed to programs started later.
#include "platform/descriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/folders.h"
#include "platform/wakeup.h"

namespace harbix::platform {
namespace {

TEST(Descriptors, ACopyStillReadsAfterTheOriginalIsClosed) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  int copy = duplicate_descriptor(fds[0]);
  ASSERT_GE(copy, 0);
  EXPECT_NE(copy, fds[0]);
  EXPECT_TRUE(::fcntl(copy, F_GETFD) & FD_CLOEXEC);
  ::close(fds[0]);
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  char c = 0;
  EXPECT_EQ(::read(copy, &c, 1), 1);
  EXPECT_EQ(c, 'x');
  ::close(copy);
  ::close(fds[1]);
}

TEST(Descriptors, ACopyOfAWakeupSeesItsRaises) {
  Wakeup w;
  ASSERT_TRUE(w.ok());
  int copy = duplicate_descriptor(w.fd());
  ASSERT_GE(copy, 0);
  w.raise();
  char drain[8];
  EXPECT_GT(::read(copy, drain, sizeof drain), 0);
  ::close(copy);
}

TEST(Descriptors, NoCopyOfWhatIsNotOpen) { EXPECT_EQ(duplicate_descriptor(-1), -1); }

TEST(Folders, TheProgramFolderHoldsTheRunningProgram) {
  std::filesystem::path folder = program_folder();
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(folder.is_absolute()) << folder;
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / "platform_test")) << folder;
}

}  // namespace
}  // namespace harbix::platform
