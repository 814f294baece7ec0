// The remote file browser through the real workspace window against the lab's controller
// (behind a stand-in host): listing order, an awkward name through every action, going up,
// permissions, and uploads by drop with their rows in the transfer popup.
#include <wx/clipbrd.h>

#include <cstdio>
#include <fstream>

#include "app/validate.h"

#include "kit/FileRenderer.h"
#include "kit/SSH_ULC.h"
#include "kit/popups.h"
#include "support/random_bytes.h"
#include "workspace/ui/file_edit.h"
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
  void TearDown() override {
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

  // Shows `folder` and waits for its listing.
  void list(const std::string& folder) {
    const int before = scp()->listings();
    scp()->conn->work_path = folder;
    scp()->refresh_dir();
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
  // Runs `action`, which shows a modal `Dialog`; `answer` fills it in and it ends with OK.
  template <class Dialog>
  static bool answer(const std::function<void()>& action, const std::function<void(Dialog&)>& fill) {
    bool seen = false;
    wxTheApp->CallAfter([&] {
      for (wxWindow* w : wxTopLevelWindows)
        if (auto* dlg = dynamic_cast<Dialog*>(w); dlg && dlg->IsModal()) {
          seen = true;
          fill(*dlg);
          dlg->EndModal(wxID_OK);
        }
    });
    action();
    gui::settle();
    return seen;
  }

  std::string remote_dir;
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
  list(remote_dir);
  kit::CellNode* row = row_named(odd);
  ASSERT_TRUE(row) << "listed with its full name";
  scp()->item_sel = row;
  scp()->on_menu_item(wxString::FromUTF8("复制路径"));
  wxString copied;
  if (wxTheClipboard->Open()) {
    wxTextDataObject text;
    wxTheClipboard->GetData(text);
    copied = text.GetText();
    wxTheClipboard->Close();
  }
  EXPECT_EQ(copied, wxString::FromUTF8(remote_dir + "/" + odd)) << "the plain path";

  // Opened in the editor with its text.
  scp()->open_entry(row);
  file_edit* edit = nullptr;
  for (wxWindow* w : wxTopLevelWindows)
    if (auto* e = dynamic_cast<file_edit*>(w)) edit = e;
  ASSERT_TRUE(edit) << "the editor opened";
  EXPECT_EQ(edit->path, remote_dir + "/" + odd);
  EXPECT_EQ(edit->stc->GetText(), "line one\n");
  edit->Destroy();

  // Mode: rwsr-xr-x checks owner execute, and the dialog writes three digits.
  run("chmod 4755 " + app::shell_quote(remote_dir + "/" + odd));
  scp()->item_sel = row_named(odd);
  const int before = scp()->listings();
  EXPECT_TRUE(answer<file_chmod>([&] { scp()->on_menu_item(wxString::FromUTF8("权限")); },
                                 [](file_chmod& dlg) {
                                   EXPECT_TRUE(dlg.boxes[2]->GetValue()) << "owner execute (s)";
                                   EXPECT_FALSE(dlg.boxes[7]->GetValue()) << "other write";
                                   dlg.boxes[4]->SetValue(false);  // group write off: already off
                                   dlg.boxes[8]->SetValue(false);  // other execute off
                                   EXPECT_EQ(dlg.GetMod(), "754");
                                 }));
  ASSERT_TRUE(wait_until([&] { return scp()->listings() > before; }));
  EXPECT_EQ(run("stat -c %a " + app::shell_quote(remote_dir + "/" + odd)), "754\n") << "the set-user bit went with -R 754";

  // Renamed in place.
  scp()->rename_to(row_named(odd), wxString::FromUTF8("新 'name'.txt"));
  ASSERT_TRUE(wait_until([&] { return row_named("新 'name'.txt") != nullptr; }));
  EXPECT_EQ(row_named(odd), nullptr);

  // Deleted after the warning.
  scp()->item_sel = row_named("新 'name'.txt");
  const wxString warned = dialog_text([&] { scp()->on_menu_item(wxString::FromUTF8("删除")); });
  EXPECT_EQ(warned, wxString::FromUTF8("删除后无法恢复，是否继续？"));
  ASSERT_TRUE(wait_until([&] { return row_named("新 'name'.txt") == nullptr && !names().empty(); }));
  EXPECT_EQ(run("ls " + q), "a\nb\nz\n");
}

// A listing that arrives while a name is edited in place replaces every row; the edit still
// renames the entry it was started on (it keeps the folder and the old name, not the row).
TEST_F(ScpPanelLab, ARenameOutlivesAListingThatReplacesItsRow) {
  HARBIX_REQUIRE_LAB();
  open_browser(63, 2054);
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

TEST_F(ScpPanelLab, GoingUpEndsAtTheRoot) {
  HARBIX_REQUIRE_LAB();
  open_browser(61, 2052);
  list("/tmp");
  const int before = scp()->listings();
  scp()->go_up();
  ASSERT_TRUE(wait_until([&] { return scp()->listings() > before; }));
  EXPECT_EQ(scp()->work_path(), "/");
  EXPECT_NE(row_named("tmp"), nullptr);
  scp()->open_entry(nullptr);  // the ".." row at "/"
  ASSERT_TRUE(wait_until([&] { return scp()->listings() > before + 1; }));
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
  scp()->upload({(local / "top").string(), (local / "a b.txt").string()});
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

  // Three large files: a cancel during the first leaves it unfinished, the others "已取消".
  for (int i = 0; i < 3; ++i) test::write_file(local / ("big" + std::to_string(i)), test::random_bytes(96 << 20, 10 + i));
  const size_t first_row = records.map_klass.size();
  scp()->upload({(local / "big0").string(), (local / "big1").string(), (local / "big2").string()});
  ASSERT_TRUE(wait_until([&] {
    const auto r = records.map_klass.find(long(first_row));
    return r != records.map_klass.end() && r->second->progress > 0;
  })) << "the first file is under way";
  *workspace->sftp_status = false;  // "取消"
  ASSERT_TRUE(wait_until([&] { return scp()->uploads_running() == 0; }));
  gui::settle();
  EXPECT_NE(records.map_klass.at(long(first_row))->done, wxString::FromUTF8("已完成"));
  EXPECT_EQ(records.map_klass.at(long(first_row) + 1)->done, wxString::FromUTF8("已取消"));
  EXPECT_EQ(records.map_klass.at(long(first_row) + 2)->done, wxString::FromUTF8("已取消"));
  EXPECT_EQ(run("cd " + q + " && ls big1 big2 2>/dev/null | wc -l"), "0\n") << "never started";
}

}  // namespace
}  // namespace harbix::workspace::ui
