#include <gtest/gtest.h>
#include <wx/fdrepdlg.h>
#include <wx/generic/msgdlgg.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/globals.h"
#include "editor/ui/file_edit.h"
#include "editor/ui/file_viewer.h"
#include "gui/harness.h"
#include "gui/input.h"
#include "kit/gui_post.h"
#include "kit/questions.h"
#include "remote/requests.h"
#include "platform/text.h"
#include "ssh/lab_env.h"
#include "ssh/sftp.h"
#include "ssh/ssh_client.h"
#include "support/link_proxy.h"
#include "support/temp_dir.h"

namespace harbix::editor::ui {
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

// The replace-all rows of the search engine, through the find dialog's event and the editor
// control itself: its own notions of words and case decide, not the engine's string model.
TEST_F(EditorTest, ReplaceAllRowsRunThroughTheEditorControl) {
  auto* edit = new file_edit(nullptr, "/root/rows.txt", nullptr, "", "");
  edit->Show();
  gui::settle(edit);
  wxCommandEvent open(wxEVT_MENU, file_edit::ID_REPLACE);
  edit->GetEventHandler()->ProcessEvent(open);
  struct Case {
    const char* text;
    const char* what;
    const char* with;
    int flags;
    const char* result;
  } const cases[] = {
      {"banana", "a", "aa", 0, "baanaanaa"},
      {"aaa", "a", "", 0, ""},
      {"Aa aA", "a", "b", 0, "bb bb"},
      {"Aa aA", "a", "b", wxFR_MATCHCASE, "Ab bA"},
      {"cat concat cat_x cat", "cat", "dog", wxFR_WHOLEWORD, "dog concat cat_x dog"},
      {"Cat cat CAT concat", "cat", "dog", wxFR_WHOLEWORD | wxFR_MATCHCASE, "Cat dog CAT concat"},
      {"你好 好", "好", "好好", 0, "你好好 好好"},
      {"中cat cat", "cat", "dog", wxFR_WHOLEWORD, "中cat dog"},
  };
  for (const auto& c : cases) {
    edit->stc->SetText(wxString::FromUTF8(c.text));
    edit->stc->SetSelection(0, 0);
    send(edit, wxEVT_FIND_REPLACE_ALL, wxString::FromUTF8(c.what), wxString::FromUTF8(c.with), wxFR_DOWN | c.flags);
    EXPECT_EQ(edit->stc->GetText().utf8_string(), c.result) << c.text << " / " << c.what << " / flags " << c.flags;
  }

  // Nothing to replace: the message names the searched text and the text stays.
  edit->stc->SetText("banana");
  const wxString shown =
      gui::answer_message_dialog([&] { send(edit, wxEVT_FIND_REPLACE_ALL, "Nan", "x", wxFR_DOWN | wxFR_MATCHCASE); });
  gui::settle();
  EXPECT_EQ(shown, wxString::FromUTF8("找不到\"Nan\""));
  EXPECT_EQ(edit->stc->GetText(), "banana");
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
}  // namespace harbix::editor::ui

namespace harbix::editor::ui {
namespace {

// Saving through a real session to a lab host.
class EditorLabTest : public EditorTest {
 protected:
  void SetUp() override {
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    old_timeout_ = app::globals.timeout;
  }
  void TearDown() override {
    EditorTest::TearDown();
    app::globals.timeout = old_timeout_;
    std::filesystem::current_path(old_cwd_);
  }
  // Waits for `done`, the event loop running meanwhile.
  static bool wait_for(const std::function<bool()>& done) {
    for (int i = 0; i < 3000 && !done(); ++i) {
      gui::settle();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }
  // The message the program's question queue showed once the answers are in ("" when none).
  static wxString message_of(gui::DialogWatch& dialogs) {
    for (int i = 0; i < 3; ++i) gui::settle();
    EXPECT_TRUE(wait_for([] { return !kit::questions().open() && kit::questions().waiting() == 0; }));
    const auto shown = dialogs.take();
    if (shown.empty()) return "";
    return shown.back().AfterFirst('|');
  }
  // "保存" from the menu; waits for the upload's answer and returns the text of the message it
  // showed ("" when none).
  static wxString save_and_read_error(file_edit* edit) {
    gui::DialogWatch dialogs;
    wxCommandEvent e(wxEVT_MENU, file_edit::ID_SAVE);
    edit->GetEventHandler()->ProcessEvent(e);
    // The menu's handler has returned while the upload runs on: the window is not waiting.
    EXPECT_TRUE(edit->saving());
    EXPECT_EQ(edit->GetStatusBar()->GetStatusText(), wxString::FromUTF8("正在保存..."));
    EXPECT_FALSE(edit->GetMenuBar()->IsEnabled(file_edit::ID_SAVE)) << "one save at a time";
    EXPECT_TRUE(wait_for([&] { return !edit->saving(); })) << "the save answered";
    EXPECT_EQ(edit->GetStatusBar()->GetStatusText(), "");
    return message_of(dialogs);
  }
  struct Opened {
    file_edit* edit = nullptr;
    wxString message;
  };
  // Opens `path` as a file pane does, through a request of its own, and waits for it.
  static Opened open_as_pane(const std::shared_ptr<ssh::sshClient>& conn, const std::string& path) {
    kit::WindowLife life;
    remote::PaneRequests requests(life.poster());
    gui::DialogWatch dialogs;
    Opened out;
    file_edit::open_remote(nullptr, conn, path, requests, {}, [&](file_edit* e) { out.edit = e; });
    EXPECT_TRUE(wait_for([&] { return !requests.busy(); })) << "the read answered";
    out.message = message_of(dialogs);
    return out;
  }
  test::TempDir dir_;
  std::filesystem::path old_cwd_;
  int old_timeout_ = 0;
};

TEST_F(EditorLabTest, ChineseTextGoesBackInUtf8AndAFailedUploadKeepsTheCopy) {
  HARBIX_REQUIRE_LAB();
  auto conn = std::make_shared<ssh::sshClient>(env["LAB_CONTROLLER"], 22, env["LAB_USER"], env["LAB_USER_PWD"]);
  conn->connect(10);
  std::string home = conn->recv("printf %s \"$HOME\"");
  ASSERT_FALSE(home.empty());
  const std::string remote = home + "/编辑 test.txt";
  int refreshed = 0;
  auto* edit =
      new file_edit(nullptr, remote, conn, wxString::FromUTF8("你好，世界\r\nline 2\n"), "", [&] { ++refreshed; });
  edit->Show();
  gui::settle(edit);
  EXPECT_EQ(save_and_read_error(edit), "");
  EXPECT_EQ(refreshed, 1);
  EXPECT_EQ(conn->recv("cat '" + remote + "'"), "你好，世界\r\nline 2\n") << "line endings as the text has them";
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "data" / "tmp")) << "the copy of a saved file is deleted";

  // A folder the user may not write: the error names the kept temporary copy.
  auto* denied = new file_edit(nullptr, "/root/denied.txt", conn, "x", "", [&] { ++refreshed; });
  denied->Show();
  const wxString shown = save_and_read_error(denied);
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

// The remote file is replaced only once the whole new text is there, so a save that fails
// midway leaves it exactly as it was; a stalled link fails the save within the session's time
// limit instead of freezing the window.
TEST_F(EditorLabTest, AFailedSaveLeavesTheRemoteFileAsItWas) {
  HARBIX_REQUIRE_LAB();
  using Fault = test::LinkProxy::Fault;
  app::globals.timeout = 2;
  auto direct = std::make_shared<ssh::sshClient>(env["LAB_CONTROLLER"], 22, env["LAB_USER"], env["LAB_USER_PWD"]);
  direct->connect(10);
  const std::string home = direct->recv("printf %s \"$HOME\"");
  ASSERT_FALSE(home.empty());
  std::string text;
  for (int i = 0; text.size() < (4u << 20); ++i) text += "line " + std::to_string(i) + " of the new text\n";

  struct Case {
    const char* name;
    Fault fault;
    const char* folder_mode;
  } const cases[] = {
      {"the link drops midway", Fault::cut, "755"},
      {"the link stalls midway", Fault::stall, "755"},
      {"the folder refuses the temporary file", Fault::none, "555"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = home + "/edit-fail";
    const std::string remote = folder + "/app.conf";
    direct->recv("rm -rf '" + folder + "'; mkdir '" + folder + "' && printf 'old content\\n' > '" + remote +
                 "' && chmod " + c.folder_mode + " '" + folder + "'");
    test::LinkProxy proxy(env["LAB_CONTROLLER"], 22);
    auto via = std::make_shared<ssh::sshClient>("127.0.0.1", proxy.port(), env["LAB_USER"], env["LAB_USER_PWD"]);
    via->connect(10);
    auto* edit = new file_edit(nullptr, remote, via, wxString::FromUTF8(text), "");
    edit->Show();
    gui::settle(edit);
    proxy.arm(c.fault, 256 * 1024);
    // Without a bound the stalled save would wait for ever; the link comes back after a while
    // so that such a save ends (too late) instead of hanging the test.
    std::atomic<bool> saved{false};
    std::thread unstall([&] {
      for (int i = 0; i < 250 && !saved; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      proxy.release();
    });
    const auto t0 = std::chrono::steady_clock::now();
    const wxString shown = save_and_read_error(edit);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    saved = true;
    unstall.join();

    EXPECT_TRUE(shown.StartsWith("upload faild: ")) << shown;
    const std::string now = direct->recv("cat '" + remote + "'");
    EXPECT_TRUE(now == "old content\n") << "the remote file holds " << now.size() << " bytes: " << now.substr(0, 40);
    EXPECT_LT(took, 2 + 2 * 2 + 3) << "at most the time limit without progress, then the session is given up";
    if (c.fault != Fault::none) {
      EXPECT_TRUE(proxy.faulted()) << "the fault happened during the upload";
    }
    const wxString named = wxString::FromUTF8(". 临时文件存放在");
    if (shown.Find(named) != wxNOT_FOUND) {
      const std::filesystem::path kept(shown.Mid(shown.Find(named) + named.size()).utf8_string());
      EXPECT_TRUE(test::read_file(kept) == text) << "the kept copy holds the whole new text";
    }
    edit->Destroy();
    via->close();
    direct->recv("chmod 755 '" + folder + "'; rm -rf '" + folder + "'");
  }
  direct->close();
}

// Replacing the file by a new one must not change what the old one was: its permissions and,
// when it is reached through a symbolic link, the link.
TEST_F(EditorLabTest, SavingKeepsTheFilesPermissionsAndLinks) {
  HARBIX_REQUIRE_LAB();
  auto conn = std::make_shared<ssh::sshClient>(env["LAB_CONTROLLER"], 22, env["LAB_USER"], env["LAB_USER_PWD"]);
  conn->connect(10);
  const std::string home = conn->recv("printf %s \"$HOME\"");
  const std::string folder = home + "/edit-keep";
  conn->recv("rm -rf '" + folder + "'; mkdir '" + folder + "' && cd '" + folder +
             "' && printf 'echo old\\n' > run.sh && chmod 750 run.sh && ln -s run.sh link.sh");
  for (const char* name : {"run.sh", "link.sh"}) {
    SCOPED_TRACE(name);
    const std::string text = std::string("echo saved through ") + name + "\n";
    auto* edit = new file_edit(nullptr, folder + "/" + name, conn, wxString::FromUTF8(text), "");
    edit->Show();
    gui::settle(edit);
    EXPECT_EQ(save_and_read_error(edit), "");
    EXPECT_EQ(conn->recv("cat '" + folder + "/run.sh'"), text);
    EXPECT_EQ(conn->recv("cd '" + folder + "' && stat -c '%a %F' run.sh && readlink link.sh && ls -A | wc -l"),
              "750 regular file\nrun.sh\n2\n")
        << "same mode, the link still a link, no temporary file left";
    edit->Destroy();
  }
  conn->recv("rm -rf '" + folder + "'");
  conn->close();
}

// Runs `action`, which shows a message dialog, and answers it with `answer`; returns its text.
wxString answer_with(int answer, const std::function<void()>& action) {
  wxString shown;
  wxTheApp->CallAfter([&] {
    for (wxWindow* w : wxTopLevelWindows)
      if (auto* dlg = dynamic_cast<wxGenericMessageDialog*>(w)) {
        shown = dlg->GetMessage();
        dlg->EndModal(answer);
      }
  });
  action();
  gui::settle();
  return shown;
}

void menu(wxFrame* frame, int id) {
  wxCommandEvent e(wxEVT_MENU, id);
  frame->GetEventHandler()->ProcessEvent(e);
}

// Every kind of file through the editor's own opening and saving on a lab host: what the
// engineer did not change comes back byte for byte, in the file's own encoding and endings.
TEST_F(EditorLabTest, OpeningAndSavingKeepsEveryByteThatWasNotChanged) {
  HARBIX_REQUIRE_LAB();
  auto conn = std::make_shared<ssh::sshClient>(env["LAB_CONTROLLER"], 22, env["LAB_USER"], env["LAB_USER_PWD"]);
  conn->connect(10);
  const std::string folder = conn->recv("printf %s \"$HOME\"") + "/edit-bytes";
  conn->recv("rm -rf '" + folder + "'; mkdir '" + folder + "'");
  auto sftp = conn->get_sftp();
  auto put = [&](const std::string& path, const std::string& bytes) {
    auto f = sftp->open_file(path, "w");
    f->write(bytes);
    f->close();
  };
  auto get = [&](const std::string& path) {
    auto f = sftp->open_file(path, "r");
    std::string all = f->read(1u << 20);
    f->close();
    return all;
  };
  const std::string gbk = [] {
    std::string b;
    for (const char* line : {"第一行：中文\n", "第二行\n", "第三行 end\n"}) b += platform::utf8_to_gbk(line);
    return b;
  }();
  struct Case {
    const char* name;
    std::string bytes;
    const char* line2_insert;  // typed at the start of the second line (UTF-8)
    std::string expected;      // the file after the save; "" when it may not open for editing
    const char* refusal;       // the message when it is refused, "" when it opens
    bool read_only = false;
  } const cases[] = {
      {"gbk", gbk, "改",
       gbk.substr(0, gbk.find('\n') + 1) + platform::utf8_to_gbk("改") + gbk.substr(gbk.find('\n') + 1), ""},
      {"utf-8 with bom",
       "\xEF\xBB\xBF"
       "alpha\nbeta\ngamma\n",
       "X",
       "\xEF\xBB\xBF"
       "alpha\nXbeta\ngamma\n",
       ""},
      {"crlf", "one\r\ntwo\r\nthree\r\n", "X", "one\r\nXtwo\r\nthree\r\n", ""},
      {"mixed endings", "a\nb\r\nc\rd\n", "X", "a\nXb\r\nc\rd\n", ""},
      {"binary",
       std::string("\x7f"
                   "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0",
                   18),
       "", "", "不支持的文件类型"},
      {"undecodable", "caf\xe9 cr\xe8me\n\xff\xfe\n", "X", "", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder + "/" + c.name;
    put(path, c.bytes);
    const auto [edit, refused] = open_as_pane(conn, path);
    if (*c.refusal) {
      EXPECT_EQ(edit, nullptr);
      EXPECT_EQ(refused, wxString::FromUTF8(c.refusal));
      continue;
    }
    ASSERT_NE(edit, nullptr) << refused.utf8_string();
    EXPECT_EQ(refused, "");
    gui::settle(edit);
    EXPECT_GT(edit->stc->GetLength(), 0) << "never an empty editor for a file with text";
    EXPECT_EQ(edit->read_only(), c.read_only);
    if (c.read_only) {
      EXPECT_EQ(edit->GetStatusBar()->GetStatusText(), wxString::FromUTF8("不支持的编码"));
      edit->stc->InsertText(edit->stc->PositionFromLine(1), "X");  // refused by the control
      menu(edit, file_edit::ID_SAVE);
      EXPECT_EQ(get(path), c.bytes) << "a read-only file is never written";
      edit->Destroy();
      continue;
    }
    edit->stc->InsertText(edit->stc->PositionFromLine(1), wxString::FromUTF8(c.line2_insert));
    EXPECT_EQ(save_and_read_error(edit), "");
    EXPECT_EQ(get(path), c.expected);
    edit->Destroy();
  }
  conn->recv("rm -rf '" + folder + "'");
  sftp->close();
  conn->close();
}

// The file panes' "编辑" come through open_remote; the editor asks
// before a changed text is dropped, whichever way the window is closed.
TEST_F(EditorLabTest, AChangedEditorAsksBeforeItCloses) {
  HARBIX_REQUIRE_LAB();
  auto conn = std::make_shared<ssh::sshClient>(env["LAB_CONTROLLER"], 22, env["LAB_USER"], env["LAB_USER_PWD"]);
  conn->connect(10);
  const std::string path = conn->recv("printf %s \"$HOME\"") + "/edit-ask.txt";
  conn->recv("printf 'keep\\n' > '" + path + "'");
  file_edit* edit = open_as_pane(conn, path).edit;
  ASSERT_NE(edit, nullptr);
  gui::settle(edit);
  wxWeakRef<wxWindow> alive(edit);
  EXPECT_EQ(answer_with(wxID_OK, [&] { menu(edit, file_edit::ID_QUIT); }), "") << "unchanged: closes at once";
  gui::settle();
  EXPECT_FALSE(alive);

  edit = open_as_pane(conn, path).edit;
  ASSERT_NE(edit, nullptr);
  alive = edit;
  edit->stc->InsertText(0, "new ");
  const wxString asked = answer_with(wxID_CANCEL, [&] { menu(edit, file_edit::ID_QUIT); });
  EXPECT_FALSE(asked.empty()) << "a changed editor asks";
  EXPECT_TRUE(alive) << "cancel keeps the window and its text";
  EXPECT_FALSE(answer_with(wxID_CANCEL, [&] { edit->Close(); }).empty()) << "the window's close button asks too";
  EXPECT_TRUE(alive);
  answer_with(wxID_OK, [&] { edit->Close(); });
  gui::settle();
  EXPECT_FALSE(alive);
  EXPECT_EQ(conn->recv("cat '" + path + "'"), "keep\n");
  conn->recv("rm -f '" + path + "'");
  conn->close();
}

}  // namespace
}  // namespace harbix::editor::ui
