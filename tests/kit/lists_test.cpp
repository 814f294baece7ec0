#include <gtest/gtest.h>
#include <wx/fontenum.h>
#include <wx/filename.h>
#include <wx/uiaction.h>

#include "gui/harness.h"
#include "gui/typing.h"
#include "kit/FileRenderer.h"
#include "kit/SSH_ULC.h"
#include "kit/mBitmapButton.h"
#include "kit/mFileListCtrl.h"
#include "kit/mGauge.h"
#include "kit/mHyperTreeList.h"
#include "kit/mListCtrl.h"
#include "kit/mSTC.h"
#include "kit/mULC_Report.h"

namespace harbix::kit {
namespace {

using gui::GuiTest;
using gui::pixel;

class ListTest : public GuiTest {
 protected:
  mListCtrl* make_list(bool search = false) {
    auto* list = new mListCtrl(panel, {"名称", "大小", "类型"}, wxSize(500, 300), false, false, search);
    list->addRow({"b", 20LL, "xaby"});
    list->addRow({"a", 3LL, "zzz"});
    list->addRow({"c", 100LL, "ABx"});
    sizer->Add(list, 1, wxEXPAND);
    if (search) sizer->Add(list->search_ctrl, 0, wxEXPAND);
    show();
    return list;
  }
  static std::vector<wxString> column(mListCtrl* list, int col) {
    std::vector<wxString> texts;
    for (long i = 0; i < list->GetItemCount(); ++i) texts.push_back(list->GetItemText(i, col));
    return texts;
  }
  // The pointer on the column's title.
  static void header_click(mListCtrl* list, int col) { gui::click_header(list, col); }
  static std::vector<wxString> rows(mListCtrl* list) {
    std::vector<wxString> texts;
    for (long i = 0; i < list->GetItemCount(); ++i)
      texts.push_back(list->GetItemText(i, 0) + "|" + list->GetItemText(i, 1) + "|" + list->GetItemText(i, 2));
    return texts;
  }
};

TEST_F(ListTest, HeaderClicksSortAndFlipTheDirection) {
  auto* list = make_list();
  using V = std::vector<wxString>;
  struct Step {
    int col;
    V expected;  // the clicked column, top to bottom
    bool reverse;
  };
  const Step steps[] = {
      {1, {"3", "20", "100"}, false},       // numbers by value, ascending
      {1, {"100", "20", "3"}, true},        // same column: descending
      {2, {"zzz", "xaby", "ABx"}, true},    // another column keeps the direction
      {0, {"c", "b", "a"}, true},
  };
  for (const auto& s : steps) {
    header_click(list, s.col);
    EXPECT_EQ(column(list, s.col), s.expected);
    EXPECT_EQ(list->reverse, s.reverse);
    EXPECT_EQ(list->last_click_col, s.col);
  }
  EXPECT_EQ(cell_text(list->data[0][0]), "b") << "data keeps its stored order";
  list->SetSortable(false);
  header_click(list, 1);
  EXPECT_EQ(column(list, 0), (V{"c", "b", "a"}));
}

// An owner fills cells after adding rows (a scan's results), deletes rows and inserts its own:
// a sort reorders the rows as shown, and writes by identity reach the row wherever it went.
TEST_F(ListTest, SortingKeepsEveryRowAsShownAndWritesFollowTheRow) {
  auto* list = make_list();
  using V = std::vector<wxString>;
  list->SetItem(1, 2, "later");          // set by index before any sort, as owners did
  const RowId c = list->row_id(2);
  list->DeleteItem(0);                    // "b" is gone from the list
  list->InsertItem(2, "d");               // a row of the owner's own
  header_click(list, 1);
  EXPECT_EQ(rows(list), (V{"d||", "a|3|later", "c|100|ABx"})) << "numbers by value, cells as shown";
  header_click(list, 1);
  EXPECT_EQ(rows(list), (V{"c|100|ABx", "a|3|later", "d||"}));
  list->set_cell(c, 2, "found");
  EXPECT_EQ(list->find_row(c), 0);
  EXPECT_EQ(list->GetItemText(0, 2), "found");
  header_click(list, 0);
  EXPECT_EQ(rows(list), (V{"d||", "c|100|found", "a|3|later"}));
  list->delete_row(list->find_row(c));
  EXPECT_EQ(list->find_row(c), -1);
  list->set_cell(c, 2, "nowhere");        // a gone row takes no writes
  list->filter("");
  EXPECT_EQ(column(list, 0), (V{"b", "a"})) << "the search shows what is stored; c is gone for good";
  list->clear();
  EXPECT_EQ(list->GetItemCount(), 0);
  EXPECT_TRUE(list->data.empty());
  const RowId e = list->addRow({"e", 1LL, "x"});
  EXPECT_EQ(list->find_row(e), 0);
  EXPECT_NE(e, c);
}

TEST_F(ListTest, SearchFiltersCaseInsensitivelyAndClearingShowsStoredOrder) {
  auto* list = make_list(true);
  header_click(list, 1);
  header_click(list, 1);
  list->is_selected_all = true;
  list->search_ctrl->SetValue("AB");
  EXPECT_EQ(column(list, 0), (std::vector<wxString>{"b", "c"}));
  EXPECT_FALSE(list->is_selected_all);
  list->search_ctrl->SetValue("");
  EXPECT_EQ(column(list, 0), (std::vector<wxString>{"b", "a", "c"}));
}

TEST_F(ListTest, ItemDataNeedsAFocusedRow) {
  auto* list = make_list();
  EXPECT_FALSE(list->getItemData(0).has_value());
  wxRect second;
  ASSERT_TRUE(list->GetItemRect(1, second));
  gui::click(list, wxPoint(20, second.GetBottom() - 3));
  ASSERT_TRUE(list->item.has_value());
  EXPECT_EQ(list->getItemData(0), "a");
  EXPECT_EQ(list->getItemData(2), "zzz");
}

TEST_F(ListTest, AddRowStoresANumberFirstCellAsText) {
  auto* list = make_list();
  list->addRow({42LL, "x", "y"}, *wxRED);
  EXPECT_EQ(list->GetItemText(3, 0), "42");
  ASSERT_TRUE(std::holds_alternative<wxString>(list->data[3][0]));
  EXPECT_EQ(std::get<wxString>(list->data[3][0]), "42");
  EXPECT_EQ(list->GetItemTextColour(3), *wxRED);
  list->DeleteAllItems();
  EXPECT_EQ(list->data.size(), 4u) << "emptying the list keeps data";
  list->init_from_data();
  EXPECT_EQ(list->GetItemCount(), 4);
}

TEST_F(ListTest, LastColumnFillsTheWidthAndCheckedRowsAreRead) {
  auto* list = make_list();
  gui::settle(list);
  EXPECT_EQ(list->GetColumnWidth(0) + list->GetColumnWidth(1) + list->GetColumnWidth(2), list->GetClientSize().x);
  list->EnableCheckBoxes();
  list->CheckItem(0, true);
  list->CheckItem(2, true);
  EXPECT_EQ(list->GetSelectedItemText(0), (std::vector<wxString>{"b", "c"}));
}

TEST_F(ListTest, FileListKeepsAValuePerRow) {
  auto* files = new mFileListCtrl(panel);
  files->AppendColumn("名称");
  EXPECT_EQ(files->AppendItem("a.txt", std::string("/root/a.txt"), -1), 0);
  EXPECT_EQ(files->AppendItem("b", 7, -1), 1);
  EXPECT_EQ(std::any_cast<std::string>(files->GetItemData(0)), "/root/a.txt");
  EXPECT_EQ(std::any_cast<int>(files->GetItemData(1)), 7);
  files->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  EXPECT_EQ(files->GetSelections(), std::vector<long>{1});
}

class ReportTest : public GuiTest {};

TEST_F(ReportTest, AutofillColumnTakesTheRemainingWidth) {
  struct Case {
    int autofill;
    int expected;  // width of column 2; -1: the remaining width
  };
  for (const Case c : {Case{2, -1}, Case{0, 120}}) {
    auto* report = new mULC_Report(panel);
    report->SetMinSize(wxSize(600, 200));
    report->create({"主机", "状态", "描述", "操作"});
    sizer->Add(report, 0, wxALL, 5);
    show();
    report->setColumnWidth({100, 80, 120, 60}, c.autofill);
    gui::settle(report);
    const int rest = report->GetClientSize().x - 240;
    EXPECT_EQ(report->GetColumn(2)->GetWidth(), c.expected < 0 ? rest : c.expected) << c.autofill;
    EXPECT_EQ(report->GetColumn(0)->GetWidth(), 100);
    EXPECT_EQ(report->GetColumn(1)->GetWidth(), 80);
    sizer->Detach(report);
    report->Destroy();
  }
}

TEST_F(ReportTest, RowsWithCheckBoxesWindowsInCellsAndDisabledRows) {
  auto* report = new mULC_Report(panel);
  report->SetMinSize(wxSize(600, 200));
  report->create({"主机", "操作"});
  auto* button = new mBitmapButton(report, "caozuo");
  int clicks = 0;
  button->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) { ++clicks; });
  EXPECT_EQ(report->insert({"10.0.0.1", button}), 0);
  EXPECT_EQ(report->insert({"10.0.0.2", "离线"}), 1);
  sizer->Add(report, 0, wxALL, 5);
  show();
  report->setColumnWidth({200, 100});
  EXPECT_FALSE(button->IsShown()) << "the cell draws the button";
  EXPECT_TRUE(report->row(0)->checkable);
  report->set_check(report->row(1), wxCHK_CHECKED);
  EXPECT_EQ(report->get_selected_item(), std::vector<long>{1});
  report->SetColString(1, "无");
  EXPECT_EQ(report->GetItemText(1, 1), "无");
  report->disable(1);
  EXPECT_FALSE(report->row(1)->enabled);
  // a click on the button's cell reaches the button
  wxRect cell = report->GetItemRect(report->item_of(report->row(0)), report->GetColumn(1));
  gui::click(report->GetMainWindow(), cell.GetPosition() + wxPoint(cell.width / 2, cell.height / 2));
  EXPECT_EQ(clicks, 1);
  // the header box checks every enabled row
  auto* plain = new mULC_Report(panel, 0);
  plain->create({"a"});
  plain->insert({"x"});
  EXPECT_FALSE(plain->row(0)->checkable);
}

TEST_F(ReportTest, TreeChecksChildrenAndParentsFollow) {
  auto* tree = new mHyperTreeList(panel, {"主机", "任务"}, false);
  tree->SetMinSize(wxSize(400, 300));
  sizer->Add(tree, 0, wxALL, 5);
  tree->AddRoot("root");
  CellNode* parent = tree->addItem({"组"}, tree->root, true);
  CellNode* a = tree->addItem({"a", "无"}, parent, true);
  CellNode* b = tree->addItem({"b", "无"}, parent, true);
  show();
  EXPECT_TRUE(tree->HasFlag(wxDV_NO_HEADER));
  tree->set_check(parent, wxCHK_CHECKED);
  EXPECT_EQ(a->check, wxCHK_CHECKED);
  EXPECT_EQ(b->check, wxCHK_CHECKED);
  tree->set_check(a, wxCHK_UNCHECKED);
  EXPECT_EQ(parent->check, wxCHK_UNDETERMINED);
  tree->set_check(b, wxCHK_UNCHECKED);
  EXPECT_EQ(parent->check, wxCHK_UNCHECKED);
  EXPECT_EQ(tree->GetItemText(a, 1), "无");
}

TEST_F(ReportTest, GaugeInATreeCellRepaintsWhenTheOwnerSetsIt) {
  auto* tree = new mHyperTreeList(panel, {"主机", "任务"});
  tree->SetMinSize(wxSize(400, 200));
  sizer->Add(tree, 0, wxALL, 5);
  tree->AddRoot("root");
  auto* gauge = new mGauge(tree, wxSize(100, 18));
  CellNode* row = tree->addItem({"10.0.0.1", gauge});
  tree->setColumnWidth({150, 120});
  show();
  gauge->SetValue(100, "完成");
  const wxRect cell = tree->GetItemRect(tree->item_of(row), tree->GetColumn(1));
  const wxImage shot = gui::capture(tree->GetMainWindow());
  int done = 0;
  for (int y = cell.y; y < cell.GetBottom(); ++y)
    for (int x = cell.x; x < cell.GetRight(); ++x) done += pixel(shot, x, y) == gauge->done_colour;
  EXPECT_GT(done, 60 * 16) << "the 100 % bar fills the gauge";
}

class GaugeTest : public GuiTest {};

TEST_F(GaugeTest, DonePartAndTexts) {
  auto* gauge = new mGauge(panel);
  sizer->Add(gauge, 0, wxALL, 10);
  show();
  EXPECT_EQ(gauge->GetSize(), wxSize(118, 18));
  gauge->SetValue(50, "上传", "1.5M/s");
  EXPECT_EQ(gauge->done_width(), 58);
  const wxImage shot = gui::capture(gauge);
  EXPECT_EQ(pixel(shot, 0, 0), wxColour(211, 211, 211));
  const wxColour done(173, 220, 173), background(251, 251, 251);
  for (int y = 1; y < 17; ++y) {
    EXPECT_EQ(pixel(shot, 1, y), done) << y;
    EXPECT_EQ(pixel(shot, 58, y), done) << y;   // the done part ends at x = 1 + 58 - 1
    EXPECT_EQ(pixel(shot, 59, y), background) << y;
  }
  EXPECT_EQ(pixel(shot, 117, 17), wxColour(211, 211, 211));
  gauge->SetValue(70);
  EXPECT_EQ(gauge->left_txt, "上传");
  EXPECT_EQ(gauge->right_txt, "1.5M/s");
  gauge->SetLeftString("");
  EXPECT_EQ(gauge->left_txt, "");
}

class RendererTest : public GuiTest {};

TEST_F(RendererTest, BarWidthsAtZeroHalfAndFull) {
  struct Case {
    double percent;
    int done;  // pixels of the done colour on the bar's middle line
    int white;  // boundary column, -1 for none
  };
  const Case cases[] = {{0, 0, -1}, {50, 125, 125}, {100, 250, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.percent);
    FileRenderer r(panel, "/root/a.log", 1);
    r.progress = c.percent;
    wxBitmap bar(250, 20);
    {
      wxMemoryDC dc(bar);
      dc.SetBackground(*wxBLACK_BRUSH);
      dc.Clear();
      r.draw_bar(dc, 0, 0, 250, 20);
    }
    const wxImage image = bar.ConvertToImage();
    int done = 0, remaining = 0;
    for (int x = 0; x < 250; ++x) {
      done += pixel(image, x, 10) == FileRenderer::done_colour();
      remaining += pixel(image, x, 10) == FileRenderer::remaining_colour();
    }
    EXPECT_EQ(done, c.done);
    EXPECT_EQ(remaining, 250 - c.done - (c.white >= 0 ? 1 : 0));
    if (c.white >= 0) {
      EXPECT_EQ(pixel(image, c.white, 10), *wxWHITE);
    }
    EXPECT_EQ(pixel(image, 10, 0), *wxBLACK) << "an 18-pixel bar centred in the band";
    EXPECT_NE(pixel(image, 10, 1), *wxBLACK);
  }
}

TEST_F(RendererTest, TransferListShowsRecordsAndOpensDownloadFolders) {
  auto* ulc = new SSH_ULC(panel, wxID_ANY, wxDefaultPosition, wxSize(350, 280));
  sizer->Add(ulc, 0, wxALL, 5);
  show();
  EXPECT_EQ(ulc->row_count(), 0);
  EXPECT_EQ(ulc->GetColumn(1)->GetWidth(), 300);
  std::vector<wxString> opened;
  ulc->download_folder = [] { return std::string("/home/me/下载"); };
  ulc->open_folder = [&](const wxString& f) { opened.push_back(f); };
  EXPECT_EQ(ulc->addItem("/root/logs/a.log", 1), 0);
  EXPECT_EQ(ulc->addItem("/tmp/up.bin", 0), 1);
  gui::settle(ulc);
  EXPECT_EQ(ulc->GetColumn(0)->GetWidth(), 34);
  EXPECT_EQ(ulc->row(0)->image, 1);
  EXPECT_EQ(ulc->row(1)->image, 0);
  ulc->map_klass[0]->progress = 50;
  ulc->map_klass[0]->done = "50%";
  ulc->refresh_row(0);
  // pick rows with the real pointer, then the menu's action
  gui::settle(ulc);
  const wxRect up = ulc->GetItemRect(ulc->item_of(ulc->row(1)));
  gui::click(ulc->GetMainWindow(), up.GetPosition() + wxPoint(100, 5));
  EXPECT_EQ(ulc->selected, 1);
  ulc->open_file_path();
  EXPECT_TRUE(opened.empty()) << "an upload row opens nothing";
  const wxRect down = ulc->GetItemRect(ulc->item_of(ulc->row(0)));
  gui::click(ulc->GetMainWindow(), down.GetPosition() + wxPoint(100, 5));
  EXPECT_EQ(ulc->selected, 0);
  ulc->open_file_path();
  const wxString sep = wxFileName::GetPathSeparator();
  EXPECT_EQ(opened, std::vector<wxString>{"/home/me/下载" + sep + "root" + sep + "logs"});
  // the row shows its bar
  const wxImage shot = gui::capture(ulc->GetMainWindow());
  int widest = 0;  // the done part on the bar's lines
  for (int y = down.y; y < down.GetBottom(); ++y) {
    int done = 0;
    for (int x = down.x; x < down.GetRight(); ++x) done += pixel(shot, x, y) == FileRenderer::done_colour();
    widest = std::max(widest, done);
  }
  EXPECT_EQ(widest, 125) << "half of the renderer's 250-pixel cell";
  ulc->clear_record();
  EXPECT_EQ(ulc->row_count(), 1);
  ulc->clear_all_records();
  EXPECT_EQ(ulc->row_count(), 0);
  EXPECT_TRUE(ulc->map_klass.empty());
}

TEST_F(RendererTest, RightClickOffersTheRecordMenu) {
  auto* ulc = new SSH_ULC(panel, wxID_ANY, wxDefaultPosition, wxSize(350, 280));
  sizer->Add(ulc, 0, wxALL, 5);
  ulc->addItem("/root/a.log", 1);
  show();
  std::vector<wxString> items;
  ulc->Bind(wxEVT_MENU_OPEN, [&](wxMenuEvent& e) {
    if (wxMenu* menu = e.GetMenu())
      for (wxMenuItem* item : menu->GetMenuItems()) items.push_back(item->IsSeparator() ? "-" : item->GetItemLabelText());
    wxTheApp->CallAfter([] { wxUIActionSimulator().Char(WXK_ESCAPE); });
  });
  const wxRect first = ulc->GetItemRect(ulc->item_of(ulc->row(0)));
  const wxPoint at = first.GetPosition() + wxPoint(100, 10);
  gui::mouse_move(ulc->GetMainWindow(), at);
  wxUIActionSimulator().MouseClick(wxMOUSE_BTN_RIGHT);
  gui::settle(ulc);
  EXPECT_EQ(items, (std::vector<wxString>{"打开文件路径", "-", "清除记录", "清除全部记录"}));
  EXPECT_EQ(ulc->row_count(), 1);
}

TEST_F(ReportTest, TheHeaderBoxChecksEveryEnabledRow) {
  auto* report = new mULC_Report(panel);
  report->create({"主机", "状态"});
  for (const char* host : {"a", "b", "c"}) report->insert({host, "在线"});
  report->disable(2);
  sizer->Add(report, 1, wxEXPAND);
  show();
  EXPECT_TRUE(report->GetColumn(0)->GetTitle().EndsWith("主机"));
  wxDataViewEvent click(wxEVT_DATAVIEW_COLUMN_HEADER_CLICK, report, report->GetColumn(0));
  report->GetEventHandler()->ProcessEvent(click);
  EXPECT_EQ(report->get_selected_item(), (std::vector<long>{0, 1}));
  report->GetEventHandler()->ProcessEvent(click);
  EXPECT_TRUE(report->get_selected_item().empty());
}

class EditorTest : public GuiTest {};

TEST_F(EditorTest, LineNumberMarginFitsTheLineCount) {
  auto* stc = new mSTC(panel, mSTC::shell);
  sizer->Add(stc, 1, wxEXPAND);
  show();
  EXPECT_EQ(stc->GetMarginWidth(1), 0);
  EXPECT_EQ(stc->GetCaretForeground(), wxColour(0, 0, 255));
  wxString nine;
  for (int i = 0; i < 8; ++i) nine += "echo\n";
  stc->SetText(nine);
  EXPECT_EQ(stc->GetLineCount(), 9);
  EXPECT_EQ(stc->GetMarginWidth(0), std::max(10, stc->TextWidth(wxSTC_STYLE_LINENUMBER, "9 ")));
  EXPECT_GE(stc->GetMarginWidth(0), 10);
  wxString many;
  for (int i = 0; i < 9999; ++i) many += "x\n";
  stc->SetText(many);
  EXPECT_EQ(stc->GetLineCount(), 10000);
  EXPECT_EQ(stc->GetMarginWidth(0), stc->TextWidth(wxSTC_STYLE_LINENUMBER, "10000 "));
  EXPECT_GT(stc->GetMarginWidth(0), stc->TextWidth(wxSTC_STYLE_LINENUMBER, "9 "));
  // Lines with Chinese stay on the rows of the others only in a face that has its glyphs.
  EXPECT_EQ(stc->StyleGetFaceName(wxSTC_STYLE_DEFAULT),
            wxFontEnumerator::IsValidFacename("Noto Sans Mono CJK SC") ? "Noto Sans Mono CJK SC" : "Courier New");
}

TEST_F(EditorTest, AppendTextOnAReadOnlyControl) {
  auto* stc = new mSTC(panel);
  stc->SetText("a");
  stc->SetReadOnly(true);
  stc->AppendText("b");
  EXPECT_EQ(stc->GetText(), "ab");
  EXPECT_TRUE(stc->GetReadOnly());
}

}  // namespace
}  // namespace harbix::kit
