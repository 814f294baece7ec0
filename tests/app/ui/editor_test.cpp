#include <gtest/gtest.h>
#include <wx/fdrepdlg.h>
#include <wx/generic/msgdlgg.h>

#include "gui/harness.h"
#include "ssh/lab_env.h"
#include "ssh/ssh_client.h"
#include "support/temp_dir.h"
#include "workspace/ui/file_edit.h"
#include "workspace/ui/file_viewer.h"

namespace harbix::workspace::ui {
namespace {

class EditorTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (wxWindow* w : wxTopLevelWindows) w->Destroy();
    gui::settle();
  }
  // Sends what the find dialog sends for one button.
  static void send(wxWindow* window, wxEventType type, const wxString& what, const wxString& with = "",
                   int flags = wxFR_DOWN) {
    wxFindReplaceDialog* dlg = nullptr;
    for (wxWindow* w : window->GetChildren())
      if (auto* d = dynamic_cast<wxFindReplaceDialog*>(w)) dlg = d;
    ASSERT_NE(dlg, nullptr) << "the find dialog is open";
    wxFindDialogEvent e(type, dlg->GetId());
    e.SetEventObject(dlg);
    e.SetFindString(what);
    e.SetReplaceString(with);
    e.SetFlags(flags);
    dlg->GetEventHandler()->ProcessEvent(e);
  }
};

TEST_F(EditorTest, ReplaceAllAndFindNextInTheEditor) {
  auto* edit = new file_edit(nullptr, "/root/fruit.txt", nullptr, "banana", "");
  edit->Show();
  gui::settle(edit);
  EXPECT_EQ(edit->GetTitle(), "/root/fruit.txt");
  wxCommandEvent open(wxEVT_MENU, file_edit::ID_REPLACE);
  edit->GetEventHandler()->ProcessEvent(open);
  send(edit, wxEVT_FIND_REPLACE_ALL, "a", "aa");
  EXPECT_EQ(edit->stc->GetText(), "baanaanaa");

  edit->stc->SetText("x ab ab");
  edit->stc->SetSelection(0, 0);
  send(edit, wxEVT_FIND, "ab");
  EXPECT_EQ(edit->stc->GetSelectionStart(), 2);
  send(edit, wxEVT_FIND_NEXT, "ab");
  EXPECT_EQ(edit->stc->GetSelectionStart(), 5);
  send(edit, wxEVT_FIND_NEXT, "ab");
  EXPECT_EQ(edit->stc->GetSelectionStart(), 2) << "from the last occurrence it wraps to the first";
  send(edit, wxEVT_FIND_CLOSE, "");
  EXPECT_TRUE(edit->stc->GetSelectedText().empty()) << "closing the dialog clears the selection";
}

TEST_F(EditorTest, ViewerWrapTogglesAndSavesToItsFile) {
  test::TempDir dir;
  test::write_file(dir / "log.txt", "第一行\n");
  auto* viewer = new file_viewer("log", 1, wxSize(800, 600), false, dir / "log.txt");
  viewer->Show();
  gui::settle(viewer);
  EXPECT_EQ(viewer->stc->GetText(), wxString::FromUTF8("第一行\n"));
  wxMenuBar* bar = viewer->GetMenuBar();
  for (bool expected : {true, false}) {
    wxCommandEvent wrap(wxEVT_MENU, file_viewer::ID_WRAP);
    viewer->GetEventHandler()->ProcessEvent(wrap);
    EXPECT_EQ(viewer->stc->GetWrapMode() != wxSTC_WRAP_NONE, expected);
    EXPECT_EQ(bar->IsChecked(file_viewer::ID_WRAP), expected);
  }
  EXPECT_EQ(bar->FindItem(file_viewer::ID_SAVE)->GetItemLabelText(), wxString::FromUTF8("保存"));
  viewer->stc->AppendText(wxString::FromUTF8("第二行\n"));
  viewer->save();
  EXPECT_EQ(test::read_file(dir / "log.txt"), "第一行\n第二行\n");

  test::write_file(dir / "bad.txt", "\xff\xfe not utf-8");
  EXPECT_THROW(file_viewer("bad", 0, wxSize(800, 600), true, dir / "bad.txt"), std::runtime_error);
}

}  // namespace
}  // namespace harbix::workspace::ui

namespace harbix::workspace::ui {
namespace {

// Saving through a real session to a lab host.
class EditorLabTest : public EditorTest {
 protected:
  void SetUp() override {
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override {
    EditorTest::TearDown();
    std::filesystem::current_path(old_cwd_);
  }
  test::TempDir dir_;
  std::filesystem::path old_cwd_;
};

TEST_F(EditorLabTest, ChineseTextGoesBackInUtf8AndAFailedUploadKeepsTheCopy) {
  HARBIX_REQUIRE_LAB();
  auto conn = std::make_shared<ssh::sshClient>(env["LAB_CONTROLLER"], 22, env["LAB_USER"], env["LAB_USER_PWD"]);
  conn->connect(10);
  std::string home = conn->recv("printf %s \"$HOME\"");
  ASSERT_FALSE(home.empty());
  const std::string remote = home + "/编辑 test.txt";
  int refreshed = 0;
  auto* edit = new file_edit(nullptr, remote, conn, wxString::FromUTF8("你好，世界\r\nline 2\n"), "",
                             [&] { ++refreshed; });
  edit->Show();
  gui::settle(edit);
  edit->save();
  EXPECT_EQ(refreshed, 1);
  EXPECT_EQ(conn->recv("cat '" + remote + "'"), "你好，世界\nline 2\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "data" / "tmp")) << "the copy of a saved file is deleted";

  // A folder the user may not write: the error names the kept temporary copy.
  auto* denied = new file_edit(nullptr, "/root/denied.txt", conn, "x", "", [&] { ++refreshed; });
  denied->Show();
  wxString shown;
  wxTheApp->CallAfter([&] {
    for (wxWindow* w : wxTopLevelWindows)
      if (auto* dlg = dynamic_cast<wxGenericMessageDialog*>(w)) {
        shown = dlg->GetMessage();
        dlg->EndModal(wxID_OK);
      }
  });
  denied->save();
  EXPECT_EQ(refreshed, 2) << "the owner lists its folder again in both cases";
  EXPECT_TRUE(shown.StartsWith("upload faild: ")) << shown;
  const wxString named = wxString::FromUTF8(". 临时文件存放在");
  ASSERT_NE(shown.Find(named), wxNOT_FOUND) << shown;
  const std::filesystem::path kept(shown.Mid(shown.Find(named) + named.size()).utf8_string());
  EXPECT_EQ(kept.parent_path(), std::filesystem::path("data") / "tmp");
  EXPECT_TRUE(kept.filename().string().ends_with("denied.txt")) << kept;
  EXPECT_EQ(test::read_file(kept), "x") << "the kept copy is named in the message";
  conn->recv("rm -f '" + remote + "'");
  conn->close();
}

}  // namespace
}  // namespace harbix::workspace::ui
