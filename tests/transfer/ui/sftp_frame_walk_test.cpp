// A local folder with Debian's X11 -> . link dropped onto the transfer window's remote pane:
// one task per real file, and the skipped link as a line of the task list.
#include <gtest/gtest.h>

#include <set>

#include "app/globals.h"
#include "app/validate.h"
#include "gui/harness.h"
#include "gui/input.h"
#include "kit/cell_table.h"
#include "kit/mHyperTreeList.h"
#include "ssh/lab_env.h"
#include "ssh/ssh_client.h"
#include "support/temp_dir.h"
#include "transfer/ui/SFTPFrame.h"
#include "transfer/ui/frame_wait.h"
#include "workspace/walk_guard.h"

namespace harbix::transfer::ui {
namespace {

namespace fs = std::filesystem;

TEST(SftpFrameWalk, ALinkLoopInADroppedFolderIsNotedInTheTaskList) {
  HARBIX_REQUIRE_LAB();
  app::globals.timeout = 10;
  test::TempDir dir;
  fs::create_directories(dir / "bin");
  test::write_file(dir / "bin/ls", "a");
  test::write_file(dir / "bin/cat", "b");
  fs::create_directory_symlink(".", dir / "bin/X11");
  auto session = std::make_shared<ssh::sshClient>(env["LAB_CONTROLLER"], 22, env["LAB_USER"], env["LAB_USER_PWD"]);
  session->connect(10);
  const std::string remote_dir = "/tmp/hx-walk-" + std::to_string(::getpid());
  session->recv("rm -rf " + app::shell_quote(remote_dir) + " && mkdir -p " + app::shell_quote(remote_dir));
  SFTPFrame* frame = SFTPFrame::open(nullptr, session);
  ASSERT_TRUE(frame);
  gui::settle(frame);
  ASSERT_TRUE(idle(frame));
  frame->remote->changedir(remote_dir);
  ASSERT_TRUE(idle(frame));
  ASSERT_EQ(frame->remote->work_path, remote_dir);
  frame->SetDragSource(frame->local);
  ASSERT_TRUE(gui::drop_paths(frame->remote, {(dir / "bin").string()}));
  ASSERT_TRUE(idle(frame));
  std::multiset<std::string> tasks;
  std::vector<std::string> notes;
  for (const auto& child : frame->task_list->root->children) {
    const std::string name = child->text(0).utf8_string();
    if (frame->tasks.count(child.get()))
      tasks.insert(name);
    else
      notes.push_back(name + " " + child->text(1).utf8_string() + " " + child->text(4).utf8_string());
  }
  EXPECT_EQ(tasks, (std::multiset<std::string>{"cat", "ls"}));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], std::string(workspace::kLoopNote) + " 已跳过 " + (dir / "bin/X11").string());
  frame->end_tasks();
  frame->Destroy();
  gui::settle();
  session->recv("rm -rf " + app::shell_quote(remote_dir));
  session->close();
}

}  // namespace
}  // namespace harbix::transfer::ui
