// The checksum tool's panel under Xvfb: files and folders dropped on its list come back as
// rows while the window keeps running its event loop, a large file shows its progress and
// can be dropped by clearing the list, and the details dialog and copy items show the row.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <wx/clipbrd.h>
#include <wx/dialog.h>
#include <wx/dnd.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "gui/harness.h"
#include "tools/ui/md5_panel.h"

namespace harbix::tools::ui {
namespace {

namespace fs = std::filesystem;

wxString u(const char* text) { return wxString::FromUTF8(text); }

class Md5PanelTest : public gui::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    dir = fs::temp_directory_path() / ("harbix-md5-panel-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    md5 = new md5_panel(panel);
    sizer->Add(md5, 1, wxEXPAND);
    show();
  }
  void TearDown() override {
    GuiTest::TearDown();
    fs::remove_all(dir);
  }
  fs::path write(const fs::path& relative, std::size_t size) {
    const fs::path file = dir / relative;
    fs::create_directories(file.parent_path());
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i % 251);
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }
  // As a drag from a file manager ends: through the list's drop target.
  void drop(const std::vector<fs::path>& paths) {
    wxArrayString names;
    for (const auto& p : paths) names.Add(wxString::FromUTF8(p.string()));
    auto* target = dynamic_cast<wxFileDropTarget*>(md5->file_list_ctrl->GetDropTarget());
    ASSERT_NE(target, nullptr);
    target->OnDropFiles(10, 10, names);
  }
  // Runs the event loop until every queued file is listed; the loop never stops meanwhile.
  void wait_listed() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (md5->pending() > 0 && std::chrono::steady_clock::now() < deadline) {
      gui::settle();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(md5->pending(), 0u);
    gui::settle(frame);
  }
  std::vector<std::string> row(long item) {
    std::vector<std::string> out;
    for (int c = 0; c < 6; ++c) out.push_back(md5->file_list_ctrl->GetItemText(item, c).utf8_string());
    return out;
  }
  fs::path dir;
  md5_panel* md5 = nullptr;
};

TEST_F(Md5PanelTest, DroppedFilesAndFoldersBecomeRowsInTheOrderAdded) {
  const fs::path empty = write("empty.img", 0);
  const fs::path k15 = write("k15.bin", 1536);
  write("tree/top.txt", 10);
  write("tree/sub/deeper/leaf.txt", 20);
  write("tree/sub/mid.txt", 30);
  drop({empty, k15, dir / "tree", k15});
  wait_listed();

  ASSERT_EQ(md5->file_list_ctrl->GetItemCount(), 6);
  const auto first = row(0);
  EXPECT_EQ(first[0], "empty.img");
  EXPECT_EQ(first[1], "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(first[2], "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(first[4], "0B");
  EXPECT_EQ(first[5], empty.string());
  EXPECT_EQ(row(1)[1], "c9983f3a9ec3d847846ac955ff08a139");
  EXPECT_EQ(row(1)[2], "d308fe183315013835bbf6fc41039a7c5aed56e4");
  EXPECT_EQ(row(1)[4], "1.5K");
  // The folder: its own file first, then the sub-folder's file before the one below it.
  EXPECT_EQ(row(2)[0], "top.txt");
  EXPECT_EQ(row(3)[0], "mid.txt");
  EXPECT_EQ(row(4)[0], "leaf.txt");
  // The same file again: an identical row.
  EXPECT_EQ(row(5), row(1));

  if (const char* shots = std::getenv("HARBIX_SHOTS")) {
    fs::create_directories(shots);
    gui::save_png(frame, fs::path(shots) / "tool-md5.png");
  }
}

TEST_F(Md5PanelTest, LargeFileShowsProgressWithoutHoldingTheWindowAndClearDropsIt) {
  // Sparse, so it costs no disk; still 2 GiB to hash.
  const fs::path big = dir / "big.iso";
  std::ofstream(big, std::ios::binary).close();
  fs::resize_file(big, 2ull << 30);
  drop({big});

  // The event loop keeps running: a timer on the GUI thread ticks while the file is hashed.
  int ticks = 0;
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { ++ticks; });
  timer.Start(20);
  int gauge = 0;
  wxString status;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline && (gauge == 0 || ticks < 5)) {
    gui::settle();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    gauge = md5->gauge->GetValue();
    status = md5->status->GetLabel();
  }
  timer.Stop();
  EXPECT_GT(gauge, 0);
  EXPECT_LT(gauge, 1000);
  EXPECT_GE(ticks, 5);
  EXPECT_TRUE(status.StartsWith(u("正在计算 big.iso ("))) << status;
  ASSERT_EQ(md5->pending(), 1u) << "hashed before the check: make the file larger";

  md5->clear_list();
  EXPECT_EQ(md5->pending(), 0u);
  const fs::path small = write("after.txt", 3);
  drop({small});
  wait_listed();
  // Only the file added after the clear: the large one never comes.
  ASSERT_EQ(md5->file_list_ctrl->GetItemCount(), 1);
  EXPECT_EQ(row(0)[0], "after.txt");
  EXPECT_EQ(md5->gauge->GetValue(), 0);
}

TEST_F(Md5PanelTest, UnreadableFileIsReportedAndTheOthersStay) {
  const fs::path good = write("good.txt", 5);
  drop({good, dir / "missing.txt", good});
  wait_listed();
  ASSERT_EQ(md5->file_list_ctrl->GetItemCount(), 2);
  EXPECT_EQ(row(0), row(1));
  // The failure stays readable under the list until the next file starts.
  drop({dir / "missing.txt"});
  wait_listed();
  EXPECT_TRUE(md5->status->GetLabel().StartsWith(u("无法读取 "))) << md5->status->GetLabel();
  EXPECT_NE(md5->status->GetLabel().Find("missing.txt"), wxNOT_FOUND);
}

TEST_F(Md5PanelTest, CopyItemsTakeTheSelectedRowAndNothingWithoutSelection) {
  drop({write("a.txt", 1), write("b.txt", 1536)});
  wait_listed();
  auto clipboard = [] {
    wxTextDataObject data;
    wxString text;
    if (wxTheClipboard->Open()) {
      if (wxTheClipboard->GetData(data)) text = data.GetText();
      wxTheClipboard->Close();
    }
    return text;
  };
  auto set_clipboard = [](const wxString& text) {
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTheClipboard->SetData(new wxTextDataObject(text));
    wxTheClipboard->Close();
  };
  set_clipboard("before");
  wxCommandEvent none;
  md5->on_copy_md5(none);
  EXPECT_EQ(clipboard(), "before");

  md5->file_list_ctrl->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  md5->on_copy_md5(none);
  EXPECT_EQ(clipboard(), "c9983f3a9ec3d847846ac955ff08a139");
  md5->on_copy_sha1(none);
  EXPECT_EQ(clipboard(), "d308fe183315013835bbf6fc41039a7c5aed56e4");
}

TEST_F(Md5PanelTest, ActivatingARowShowsItsDetailsInReadOnlyFields) {
  drop({write("detail.bin", 1536)});
  wait_listed();
  std::vector<wxString> seen;
  wxString title;
  bool editable = true;
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    for (wxWindow* w : wxTopLevelWindows) {
      auto* dialog = dynamic_cast<wxDialog*>(w);
      if (!dialog || !dialog->IsModal()) continue;
      title = dialog->GetTitle();
      for (int c = 0; c < 3; ++c) {
        auto* text = dynamic_cast<wxTextCtrl*>(dialog->FindWindow(wxString::Format("column%d", c)));
        if (!text) continue;
        seen.push_back(text->GetValue());
        editable = editable && text->IsEditable();
      }
      dialog->EndModal(wxID_OK);
      timer.Stop();
      return;
    }
  });
  timer.Start(30);
  wxListEvent activate(wxEVT_LIST_ITEM_ACTIVATED, md5->file_list_ctrl->GetId());
  activate.SetEventObject(md5->file_list_ctrl);
  activate.m_itemIndex = 0;
  md5->file_list_ctrl->ProcessWindowEvent(activate);
  timer.Stop();
  EXPECT_EQ(title, u("文件详情"));
  EXPECT_EQ(seen, (std::vector<wxString>{"detail.bin", "c9983f3a9ec3d847846ac955ff08a139",
                                         "d308fe183315013835bbf6fc41039a7c5aed56e4"}));
  EXPECT_FALSE(editable);
}

TEST_F(Md5PanelTest, RightClickSelectsTheRowAndItsMenuCopiesTheChecksum) {
  drop({write("one.txt", 1), write("k15.bin", 1536)});
  wait_listed();
  ASSERT_EQ(md5->file_list_ctrl->GetItemCount(), 2);
  wxRect second;
  ASSERT_TRUE(md5->file_list_ctrl->GetItemRect(1, second));
  const wxPoint at = md5->file_list_ctrl->ClientToScreen(second.GetPosition() + wxPoint(20, second.height / 2));

  // The menu is up while its own loop runs: the keys pick its second item, "复制SHA1校验码".
  wxTimer keys;
  bool typed = false;
  keys.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (typed) return;
    typed = true;
    wxUIActionSimulator sim;
    sim.Char(WXK_DOWN);
    sim.Char(WXK_DOWN);
    sim.Char(WXK_RETURN);
  });
  keys.StartOnce(300);
  wxUIActionSimulator sim;
  sim.MouseMove(at);
  gui::settle();
  sim.MouseClick(wxMOUSE_BTN_RIGHT);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!typed && std::chrono::steady_clock::now() < deadline) {
    gui::settle();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (int i = 0; i < 10; ++i) gui::settle();
  EXPECT_EQ(md5->file_list_ctrl->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED), 1);
  wxString copied;
  if (wxTheClipboard->Open()) {
    wxTextDataObject data;
    if (wxTheClipboard->GetData(data)) copied = data.GetText();
    wxTheClipboard->Close();
  }
  EXPECT_EQ(copied, "d308fe183315013835bbf6fc41039a7c5aed56e4");
}

}  // namespace
}  // namespace harbix::tools::ui
