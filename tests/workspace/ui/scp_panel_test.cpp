// The remote file browser through the real workspace window against the lab's controller
// (behind a stand-in host), driven as a person does (clicks, keys, menu entries): listing
// order, hidden entries, awkward names through every action, going up, permissions, and
// uploads by drop with their rows in the transfer popup; on a frozen link (the fault relay in
// front of the host) every remote action is a request the window does not wait for.
#include <wx/clipbrd.h>
#include <wx/dnd.h>
#include <wx/activityindicator.h>
#include <wx/timer.h>

#include <cstdio>
#include <fstream>

#include "app/validate.h"
#include "gui/input.h"
#include "kit/mBitmapButton.h"
#include "kit/mPlateButton.h"

#include "editor/ui/file_edit.h"
#include "kit/FileRenderer.h"
#include "kit/SSH_ULC.h"
#include "kit/popups.h"
#include "kit/questions.h"
#include "support/fault_relay.h"
#include "support/random_bytes.h"
#include "workspace/ui/scp_panel.h"
#include "workspace/ui/workspace_lab.h"

namespace harbix::workspace::ui {
namespace {

// md5sum's digest of a local file.
std::string local_md5(const std::filesystem::path& file) {
  std::string out;
  if (FILE* p = ::popen(("md5sum " + app::shell_quote(file.string())).c_str(), "r")) {
    char buf[128];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out.substr(0, out.find(' '));
}

class ScpPanelLab : public SshPanelLab {
 protected:
  // Connects one stand-in host and waits for the browser's first listing.
  void open_browser(int first, int port_hint) {
    const int port = start_hosts(first, 1, port_hint);
    connect("1", "127.0.0." + std::to_string(first), port);
    ASSERT_TRUE(wait_until([&] { return scp()->conn && scp()->listings() > 0; })) << "the browser lists the login folder";
    remote_dir = "/tmp/hx-scp-" + std::to_string(::getpid()) + "-" + std::to_string(first);
    run("rm -rf " + app::shell_quote(remote_dir) + " && mkdir -p " + app::shell_quote(remote_dir));
  }
  // Connects one host through a fault relay of its own (on 127.0.0.<address>) and waits for
  // the first listing.
  void open_behind_relay(int address) {
    relay_ = std::make_unique<test::FaultRelay>(test::LabEnv::get()["LAB_CONTROLLER"], 22,
                                                "127.0.0." + std::to_string(address));
    connect("1", relay_->address(), relay_->port());
    ASSERT_TRUE(wait_until([&] { return scp()->conn && scp()->listings() > 0; })) << "the browser lists the login folder";
    remote_dir = "/tmp/hx-scp-" + std::to_string(::getpid()) + "-" + std::to_string(address);
    run("rm -rf " + app::shell_quote(remote_dir) + " && mkdir -p " + app::shell_quote(remote_dir));
  }
  void TearDown() override {
    if (relay_) relay_->pass();
    if (scp() && scp()->conn) {
      try {
        run("rm -rf " + app::shell_quote(remote_dir));
      } catch (const std::exception&) {
      }
    }
    SshPanelLab::TearDown();
  }
  scp_panel* scp() const { return workspace->scp; }
  std::string run(const std::string& command) { return scp()->conn->recv(command); }

  // `folder` typed into the path box and Enter; waits for its listing.
  void list(const std::string& folder) {
    const int before = scp()->listings();
    gui::type_into(scp()->path_box, folder);
    gui::press_key(scp()->path_box, WXK_RETURN);
    ASSERT_TRUE(wait_until([&] { return scp()->listings() > before; }));
  }
  // Runs `act` and waits for the listing it causes.
  void relisted(const std::function<void()>& act) {
    const int before = scp()->listings();
    act();
    ASSERT_TRUE(wait_until([&] { return scp()->listings() > before; }));
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (kit::CellNode* row : scp()->rows()) out.push_back(std::string(row->text(0).utf8_str()));
    return out;
  }
  kit::CellNode* row_named(const std::string& name) const {
    for (kit::CellNode* row : scp()->rows())
      if (std::string(row->text(0).utf8_str()) == name) return row;
    return nullptr;
  }
  // Where a person points at a row (the ".." row for null) in the listing's own window.
  wxPoint at(kit::CellNode* row) const {
    kit::mHyperTreeList* tree = scp()->tree;
    const wxRect r = tree->GetItemRect(tree->item_of(row ? row : scp()->up_row), tree->GetColumn(0));
    return {r.x + 40, r.y + r.height / 2};
  }
  wxWindow* listing() const { return scp()->tree->GetMainWindow(); }
  // The row's context menu entry `label`; returns the menu's labels.
  std::vector<std::string> menu(const std::string& name, const std::string& label) {
    kit::CellNode* row = row_named(name);
    EXPECT_TRUE(row) << name;
    return pick_.pick([&] { gui::right_click(listing(), at(row)); }, label);
  }
  // One of the browser's icon buttons, by its tooltip.
  kit::mBitmapButton* button(const char* tooltip) const {
    for (wxWindow* child : scp()->GetChildren())
      if (auto* b = dynamic_cast<kit::mBitmapButton*>(child); b && b->GetToolTipText() == wxString::FromUTF8(tooltip))
        return b;
    ADD_FAILURE() << tooltip;
    return nullptr;
  }
  // Dropped local files, as the toolkit's drag and drop hands them to the listing.
  void drop(const std::vector<std::filesystem::path>& files) {
    wxArrayString names;
    for (const auto& f : files) names.Add(wxString::FromUTF8(f.string()));
    auto* target = dynamic_cast<wxFileDropTarget*>(scp()->tree->GetDropTarget());
    ASSERT_TRUE(target);
    EXPECT_TRUE(target->OnDropFiles(0, 0, names));
  }
  // While `act` runs, the first modal `Dialog` that comes up is handed to `fill` (which works
  // it with the pointer) once; returns whether one came.
  template <class Dialog>
  static bool with_dialog(const std::function<void()>& act, const std::function<void(Dialog&)>& fill) {
    bool seen = false;
    wxTimer watch;
    watch.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      for (wxWindow* w : wxTopLevelWindows)
        if (auto* dlg = dynamic_cast<Dialog*>(w); dlg && dlg->IsModal() && !seen) {
          seen = true;
          watch.Stop();
          gui::settle(dlg);  // on the screen before the pointer goes there
          dlg->SetReturnCode(0);
          fill(*dlg);
          gui::settle();
          if (dlg->GetReturnCode() == 0) {
            ADD_FAILURE() << "the dialog was not ended by its own buttons";
            dlg->EndModal(wxID_CANCEL);
          }
        }
    });
    watch.Start(30);
    act();
    gui::settle();
    watch.Stop();
    return seen;
  }
  std::string clipboard() const {
    wxString copied;
    if (wxTheClipboard->Open()) {
      wxTextDataObject text;
      wxTheClipboard->GetData(text);
      copied = text.GetText();
      wxTheClipboard->Close();
    }
    return std::string(copied.utf8_str());
  }

  // The browser shows that a request is in flight: its indicator turns, its tool buttons wait.
  bool shows_busy() const {
    return scp()->busy() && scp()->activity->IsShown() && !scp()->bt_refresh->IsEnabled() &&
           !scp()->bt_mkdir->IsEnabled();
  }

  gui::MenuPick pick_;
  std::string remote_dir;
  std::unique_ptr<test::FaultRelay> relay_;
};

// A timer of the test, counting its ticks: it ticks only while the window's event loop runs.
class Ticks : public wxTimer {
 public:
  Ticks() { Start(10); }
  void Notify() override { ++count; }
  int count = 0;
};

TEST_F(ScpPanelLab, ListingOrderAndAnAwkwardNameThroughEveryAction) {
  HARBIX_REQUIRE_LAB();
  open_browser(60, 2051);
  const std::string q = app::shell_quote(remote_dir);
  // Folder z and files a and b with the same owner, size and time.
  run("cd " + q + " && mkdir z && touch a b && touch -d '2026-01-02 03:04' a b z");
  list(remote_dir);
  EXPECT_EQ(names(), (std::vector<std::string>{"z", "b", "a"}));
  EXPECT_EQ(scp()->path_box->GetValue(), wxString::FromUTF8(remote_dir));
  EXPECT_EQ(row_named("z")->text(2), wxString::FromUTF8("目录"));
  EXPECT_EQ(row_named("a")->text(2), wxString::FromUTF8("文件"));

  // A name with blanks, quotes and Chinese.
  const std::string odd = "it's a \"报告\" 1.txt";
  run("printf 'line one\\n' > " + app::shell_quote(remote_dir + "/" + odd));
  relisted([&] { gui::click_on(button("刷新")); });
  ASSERT_TRUE(row_named(odd)) << "listed with its full name";
  EXPECT_EQ(menu(odd, "复制路径"), (std::vector<std::string>{"编辑", "-", "重命名", "删除", "-", "权限", "复制路径"}));
  EXPECT_EQ(clipboard(), remote_dir + "/" + odd) << "the plain path";

  // Opened in the editor with its text, by a double click.
  gui::double_click(listing(), at(row_named(odd)));
  editor::ui::file_edit* edit = nullptr;
  ASSERT_TRUE(wait_until([&] {
    for (wxWindow* w : wxTopLevelWindows)
      if (auto* e = dynamic_cast<editor::ui::file_edit*>(w)) edit = e;
    return edit != nullptr;
  })) << "the editor opened";
  EXPECT_EQ(edit->path, remote_dir + "/" + odd);
  EXPECT_EQ(edit->stc->GetText(), "line one\n");
  edit->Destroy();
  gui::settle();

  // Mode: rwsr-xr-x checks owner execute; unticking other execute writes three digits.
  run("chmod 4755 " + app::shell_quote(remote_dir + "/" + odd));
  relisted([&] {
    EXPECT_TRUE(with_dialog<file_chmod>([&] { menu(odd, "权限"); },
                                        [](file_chmod& dlg) {
                                          EXPECT_TRUE(dlg.boxes[2]->GetValue()) << "owner execute (s)";
                                          EXPECT_FALSE(dlg.boxes[7]->GetValue()) << "other write";
                                          gui::click_on(dlg.boxes[8]);  // other execute off
                                          EXPECT_EQ(dlg.GetMod(), "754");
                                          wxWindow* ok = wxWindow::FindWindowByLabel(wxString::FromUTF8("确定"), &dlg);
                                          ASSERT_TRUE(ok);
                                          // Space on the focused button (a click from inside this
                                          // timer's turn of the modal loop does not reach it).
                                          gui::press_key(ok, WXK_SPACE);
                                        }));
  });
  EXPECT_EQ(run("stat -c %a " + app::shell_quote(remote_dir + "/" + odd)), "754\n") << "the set-user bit went with -R 754";

  // "重命名" opens the name box on the row with the old name. (What is typed there is left out:
  // under Xvfb the box receives no keys, Escape and Enter included.)
  menu(odd, "重命名");
  gui::settle();
  ASSERT_TRUE(scp()->rename_box) << "the name box is still open once the menu has gone";
  EXPECT_EQ(scp()->rename_box->GetValue(), wxString::FromUTF8(odd));

  // Deleted after the warning.
  gui::DialogWatch dialogs;
  relisted([&] { menu(odd, "删除"); });
  EXPECT_EQ(dialogs.take(), std::vector<wxString>{wxString::FromUTF8("注意|删除后无法恢复，是否继续？")});
  ASSERT_TRUE(wait_until([&] { return row_named(odd) == nullptr && !names().empty(); }));
  EXPECT_EQ(run("ls " + q), "a\nb\nz\n");
}

// A listing that arrives while a name is edited in place replaces every row; the edit still
// renames the entry it was started on (it keeps the folder and the old name, not the row).
TEST_F(ScpPanelLab, ARenameOutlivesAListingThatReplacesItsRow) {
  HARBIX_REQUIRE_LAB();
  open_browser(65, 2056);
  run("touch " + app::shell_quote(remote_dir + "/old name.txt") + " " + app::shell_quote(remote_dir + "/other"));
  list(remote_dir);
  scp()->item_sel = row_named("old name.txt");
  ASSERT_TRUE(scp()->item_sel);
  scp()->on_menu_item(wxString::FromUTF8("重命名"));
  wxTextCtrl* box = nullptr;
  for (wxWindow* w : scp()->tree->GetChildren())
    if (auto* t = dynamic_cast<wxTextCtrl*>(w)) box = t;
  ASSERT_TRUE(box) << "the name is edited in place";
  EXPECT_EQ(box->GetValue(), "old name.txt");
  list(remote_dir);  // every row is new now
  box->ChangeValue("new name.txt");
  wxCommandEvent enter(wxEVT_TEXT_ENTER, box->GetId());
  enter.SetEventObject(box);
  box->GetEventHandler()->ProcessEvent(enter);
  ASSERT_TRUE(wait_until([&] { return row_named("new name.txt") != nullptr; }));
  EXPECT_EQ(run("ls " + app::shell_quote(remote_dir)), "new name.txt\nother\n");
}

// Names are the listing's column as it stands: "two  blanks" is not "two blanks", and a
// trailing blank is part of the name, so every action hits the file it was asked for.
TEST_F(ScpPanelLab, NamesWithRunsOfBlanksAreTheFilesTheyName) {
  HARBIX_REQUIRE_LAB();
  open_browser(63, 2054);
  const std::string q = app::shell_quote(remote_dir);
  run("cd " + q + " && echo 1 > 'two  blanks' && echo 2 > 'two blanks' && echo 3 > 'trailing ' && echo 4 > trailing");
  list(remote_dir);
  EXPECT_EQ(names().size(), 4u);
  for (const char* name : {"two  blanks", "two blanks", "trailing ", "trailing"}) EXPECT_TRUE(row_named(name)) << name;
  menu("trailing ", "复制路径");
  // The copy reaches the display's clipboard on a later turn of the event loop.
  EXPECT_TRUE(wait_until([&] { return clipboard() == remote_dir + "/trailing "; })) << clipboard();
  gui::DialogWatch dialogs;
  relisted([&] { menu("two  blanks", "删除"); });
  relisted([&] { menu("trailing ", "删除"); });
  EXPECT_EQ(dialogs.take().size(), 2u);
  EXPECT_EQ(run("cd " + q + " && cat *"), "4\n2\n") << "trailing and \"two blanks\" are left";
}

// "显示隐藏" pressed lists the hidden entries (a home folder's .bashrc and the like), released
// hides them again.
TEST_F(ScpPanelLab, TheShowHiddenToggleListsHiddenEntries) {
  HARBIX_REQUIRE_LAB();
  open_browser(64, 2055);
  run("cd " + app::shell_quote(remote_dir) + " && touch .profile-like seen");
  list(remote_dir);
  EXPECT_EQ(names(), std::vector<std::string>{"seen"});
  relisted([&] { gui::click_on(scp()->bt_hidden); });
  EXPECT_TRUE(scp()->bt_hidden->IsPressed());
  EXPECT_EQ(names(), (std::vector<std::string>{"seen", ".profile-like"}));
  relisted([&] { gui::click_on(scp()->bt_hidden); });
  EXPECT_EQ(names(), std::vector<std::string>{"seen"});
}

TEST_F(ScpPanelLab, GoingUpEndsAtTheRoot) {
  HARBIX_REQUIRE_LAB();
  open_browser(61, 2052);
  list("/tmp");
  relisted([&] { gui::click_on(button("上级目录")); });
  EXPECT_EQ(scp()->work_path(), "/");
  EXPECT_NE(row_named("tmp"), nullptr);
  relisted([&] { gui::double_click(listing(), at(nullptr)); });  // the ".." row at "/"
  EXPECT_EQ(scp()->work_path(), "/");
}

TEST_F(ScpPanelLab, DropsUploadFoldersByteExactEmptyFilesIncludedAndCancelStopsTheRest) {
  HARBIX_REQUIRE_LAB();
  open_browser(62, 2053);
  namespace fs = std::filesystem;
  const fs::path local = dir_.path() / "drop";
  fs::create_directories(local / "top" / "sub");
  test::write_file(local / "top" / "one.bin", test::random_bytes(300000, 1));
  test::write_file(local / "top" / "sub" / "two.bin", test::random_bytes(70000, 2));
  test::write_file(local / "top" / "sub" / "empty", "");
  test::write_file(local / "a b.txt", "blank in the name\n");
  list(remote_dir);
  drop({local / "top", local / "a b.txt"});
  ASSERT_TRUE(wait_until([&] { return scp()->uploads_running() == 0; }));
  const std::string q = app::shell_quote(remote_dir);
  EXPECT_EQ(run("cd " + q + " && find . -type f | sort"), "./a_b.txt\n./top/one.bin\n./top/sub/empty\n./top/sub/two.bin\n");
  const std::string local_sums = [&] {
    std::string out;
    for (const char* f : {"top/one.bin", "top/sub/two.bin"}) out += local_md5(local / f) + "\n";
    return out;
  }();
  EXPECT_EQ(run("cd " + q + " && md5sum top/one.bin top/sub/two.bin | cut -d' ' -f1"), local_sums);
  ASSERT_TRUE(scp()->popup);
  auto& records = *scp()->popup->ulc_ssh;
  for (const auto& [row, renderer] : records.map_klass) EXPECT_EQ(renderer->done, wxString::FromUTF8("已完成")) << row;

  // Three large files: "取消" in the popup during the first leaves it unfinished, the others
  // "已取消".
  for (int i = 0; i < 3; ++i) test::write_file(local / ("big" + std::to_string(i)), test::random_bytes(96 << 20, 10 + i));
  const size_t first_row = records.map_klass.size();
  drop({local / "big0", local / "big1", local / "big2"});
  ASSERT_TRUE(wait_until([&] {
    const auto r = records.map_klass.find(long(first_row));
    return r != records.map_klass.end() && r->second->progress > 0;
  })) << "the first file is under way";
  ASSERT_TRUE(scp()->popup->IsShown());
  gui::click_on(scp()->popup->bt_cancel);
  ASSERT_TRUE(wait_until([&] { return scp()->uploads_running() == 0; }));
  gui::settle();
  EXPECT_NE(records.map_klass.at(long(first_row))->done, wxString::FromUTF8("已完成"));
  EXPECT_EQ(records.map_klass.at(long(first_row) + 1)->done, wxString::FromUTF8("已取消"));
  EXPECT_EQ(records.map_klass.at(long(first_row) + 2)->done, wxString::FromUTF8("已取消"));
  EXPECT_EQ(run("cd " + q + " && ls big1 big2 2>/dev/null | wc -l"), "0\n") << "never started";
}

// A dropped folder that cannot be made on the host is told as a question of the program's
// queue (asked one at a time from a call of its own, not from inside the upload's post); the
// drop goes on with the rest.
TEST_F(ScpPanelLab, AFolderThatCannotBeMadeIsToldThroughTheQuestionQueue) {
  HARBIX_REQUIRE_LAB();
  open_browser(68, 2059);
  namespace fs = std::filesystem;
  const fs::path local = dir_.path() / "drop-ro";
  fs::create_directories(local / "sub");
  test::write_file(local / "sub" / "one.txt", "one\n");
  run("mkdir " + app::shell_quote(remote_dir + "/ro") + " && chmod 555 " + app::shell_quote(remote_dir + "/ro"));
  list(remote_dir + "/ro");
  struct Seen {
    wxString text;
    bool from_queue = false;
  };
  std::vector<Seen> seen;
  wxTimer watch;
  watch.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    for (wxWindow* w : wxTopLevelWindows)
      if (auto* d = dynamic_cast<wxGenericMessageDialog*>(w); d && d->IsModal() && !d->IsBeingDeleted()) {
        seen.push_back({d->GetTitle() + "|" + d->GetMessage(), kit::questions().open()});
        d->EndModal(wxID_OK);
      }
  });
  watch.Start(20);
  drop({local / "sub"});
  ASSERT_TRUE(wait_until([&] { return scp()->uploads_running() == 0 && !seen.empty(); }));
  watch.Stop();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].text.StartsWith(wxString::FromUTF8("错误|"))) << seen[0].text.utf8_string();
  EXPECT_TRUE(seen[0].from_queue) << "asked by the question queue";
  run("chmod 755 " + app::shell_quote(remote_dir + "/ro"));
}

// On a frozen link the listing, "编辑", "删除" and "权限" each run as a request: the input that
// started one returns at once with the browser showing it busy, the window's timers keep
// ticking while it waits, and it ends with its error at its deadline (a listing's in the line
// under the path box, an action's through the question queue), after which the browser is
// usable again.
TEST_F(ScpPanelLab, OnAFrozenLinkEveryActionIsARequestThatEndsWithItsError) {
  HARBIX_REQUIRE_LAB();
  open_behind_relay(66);
  run("printf 'text\\n' > " + app::shell_quote(remote_dir + "/a.txt"));
  list(remote_dir);
  app::globals.timeout = 1;  // a listing's deadline 2 s, a cat's or an rm -rf's 10 s
  gui::DialogWatch dialogs;  // "注意" is answered OK; the errors are read
  struct Case {
    const char* name;
    std::function<void()> act;
    bool told = true;  // in a dialog; else in the error line
  } const cases[] = {
      {"listing", [&] { gui::press_key(scp()->path_box, WXK_RETURN); }, false},
      {"编辑", [&] { menu("a.txt", "编辑"); }},
      {"权限", [&] { menu("a.txt", "权限"); }},
      {"删除", [&] { menu("a.txt", "删除"); }},  // last: the rm -rf runs once the link passes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(row_named("a.txt"));
    dialogs.take();
    relay_->freeze();
    Ticks ticks;
    c.act();
    EXPECT_TRUE(shows_busy()) << "the input returned while its request waits";
    const int at_start = ticks.count;
    EXPECT_TRUE(wait_until([&] { return !scp()->busy(); }, 30s)) << "the request ends at its deadline";
    EXPECT_GT(ticks.count, at_start + 20) << "the window kept processing events while the request waited";
    if (c.told) {
      EXPECT_TRUE(wait_until([&] {
        for (const auto& shown : dialogs.shown)
          if (shown.StartsWith(wxString::FromUTF8("错误|"))) return true;
        return false;
      })) << "the request's error is told";
    } else {
      EXPECT_TRUE(scp()->error_line->IsShown() && !scp()->error_line->GetLabel().empty()) << "the listing says why";
      EXPECT_TRUE(names().empty()) << "only the \"..\" row is left";
      EXPECT_TRUE(dialogs.take().empty()) << "no dialog for a listing";
    }
    EXPECT_FALSE(shows_busy());
    EXPECT_TRUE(scp()->bt_refresh->IsEnabled());
    for (wxWindow* w : wxTopLevelWindows) EXPECT_FALSE(dynamic_cast<editor::ui::file_edit*>(w)) << "no editor opened";
    relay_->pass();
    list(remote_dir);
    EXPECT_FALSE(scp()->error_line->IsShown()) << "a listing that worked clears the line";
  }
}

// A newer request of the browser supersedes the one in flight: a listing, an "编辑" and a
// second listing sent while the link is frozen; when the link passes again all three replies
// come back, in that order, and only the last one shows: one listing, of the last folder, and
// no editor.
TEST_F(ScpPanelLab, ANewerRequestSupersedesTheOneInFlight) {
  HARBIX_REQUIRE_LAB();
  open_behind_relay(67);
  const std::string q = app::shell_quote(remote_dir);
  run("cd " + q + " && mkdir one two && touch one/in-one two/in-two && printf 'text\\n' > a.txt");
  list(remote_dir);
  gui::DialogWatch dialogs;
  relay_->freeze();
  gui::type_into(scp()->path_box, remote_dir + "/one");
  gui::press_key(scp()->path_box, WXK_RETURN);
  EXPECT_TRUE(shows_busy());
  menu("a.txt", "编辑");  // the rows of remote_dir are still there, and usable
  EXPECT_TRUE(shows_busy());
  const int before = scp()->listings();
  gui::type_into(scp()->path_box, remote_dir + "/two");
  gui::press_key(scp()->path_box, WXK_RETURN);
  EXPECT_TRUE(shows_busy());
  relay_->pass();
  ASSERT_TRUE(wait_until([&] { return !scp()->busy(); }));
  EXPECT_EQ(names(), std::vector<std::string>{"in-two"});
  // The superseded requests' replies have arrived by now (the relay passes again).
  for (int i = 0; i < 50; ++i) {
    gui::settle();
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(scp()->listings(), before + 1) << "the superseded listing was dropped";
  EXPECT_EQ(names(), std::vector<std::string>{"in-two"});
  EXPECT_EQ(scp()->path_box->GetValue(), wxString::FromUTF8(remote_dir + "/two"));
  for (wxWindow* w : wxTopLevelWindows) EXPECT_FALSE(dynamic_cast<editor::ui::file_edit*>(w)) << "an editor opened";
  for (const auto& shown : dialogs.take()) ADD_FAILURE() << "told: " << shown.utf8_string();
}

}  // namespace
}  // namespace harbix::workspace::ui
