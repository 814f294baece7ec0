#include <gtest/gtest.h>
#include <wx/bookctrl.h>
#include <wx/tooltip.h>

#include "gui/harness.h"
#include "kit/FoldPanel.h"
#include "kit/SSH_ULC.h"
#include "kit/mBitmapButton.h"
#include "kit/mLabelBook.h"
#include "kit/popups.h"

namespace harbix::kit {
namespace {

using gui::GuiTest;
using gui::pixel;

class PopupTest : public GuiTest {};

TEST_F(PopupTest, AnOutsideClickHidesThePopupAndShowingItAgainShowsTheSameRecords) {
  show();
  auto* popup = new SSHPopupWindow(frame);
  EXPECT_EQ(popup->GetBackgroundColour(), wxColour(237, 239, 242));
  EXPECT_EQ(popup->st_path->GetMinSize().x, 290) << "290 wide, growing into the free width";
  EXPECT_EQ(popup->ulc_ssh->GetSize(), wxSize(350, 280));
  ASSERT_TRUE(popup->bt_open->GetToolTip());
  EXPECT_EQ(popup->bt_open->GetToolTip()->GetTip(), "打开");
  popup->st_path->SetLabel("/home/me/下载");
  popup->ulc_ssh->addItem("/root/a.log", 1);
  popup->ulc_ssh->addItem("/root/b.log", 0);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    popup->Position(frame->ClientToScreen(wxPoint(400, 40)), wxSize(0, 0));
    popup->Popup();
    gui::settle(popup);
    ASSERT_TRUE(popup->IsShown());
    EXPECT_EQ(popup->ulc_ssh->row_count(), 2);
    EXPECT_EQ(popup->st_path->GetLabel(), "/home/me/下载");
    EXPECT_EQ(pixel(gui::capture(popup), popup->GetClientSize().x - 2, popup->GetClientSize().y - 2),
              wxColour(237, 239, 242));
    gui::click(panel, wxPoint(100, 500));
    EXPECT_FALSE(popup->IsShown());
  }
  popup->Destroy();
}

TEST_F(PopupTest, PlainPopupIsWhiteAndHidesOnAnOutsideClick) {
  show();
  auto* popup = new mPopupWindow(frame);
  popup->SetSize(200, 100);
  popup->Position(frame->ClientToScreen(wxPoint(300, 100)), wxSize(0, 0));
  popup->Popup();
  gui::settle(popup);
  ASSERT_TRUE(popup->IsShown());
  EXPECT_EQ(pixel(gui::capture(popup), 100, 50), *wxWHITE);
  gui::click(panel, wxPoint(50, 550));
  EXPECT_FALSE(popup->IsShown());
  popup->Destroy();
}

class BookTest : public GuiTest {
 protected:
  mLabelBook* make_book(std::vector<std::string> images) {
    const std::vector<wxString> labels{"服务器", "模板", "桌面", "网络", "日志"};
    std::vector<wxWindow*> pages;
    for (std::size_t i = 0; i < labels.size(); ++i) pages.push_back(new wxPanel(panel));
    auto* book = new mLabelBook(panel, labels, pages, images);
    sizer->Add(book, 1, wxEXPAND);
    show();
    return book;
  }
  // Pixels of a tab that are neither grey nor black nor white: icon colours.
  static int coloured_pixels(const wxImage& shot, const wxRect& r) {
    int n = 0;
    for (int y = r.y; y < r.GetBottom(); ++y)
      for (int x = r.x; x < r.GetRight(); ++x) {
        const wxColour c = pixel(shot, x, y);
        n += std::max({c.Red(), c.Green(), c.Blue()}) - std::min({c.Red(), c.Green(), c.Blue()}) > 40;
      }
    return n;
  }
};

TEST_F(BookTest, WithImagesEveryTabShowsIconAndText) {
  auto* book = make_book({"node", "image", "vm", "vdi_network", "vdi_log"});
  EXPECT_EQ(book->style, 0x82);
  ASSERT_EQ(book->image_list.size(), 5u);
  for (const auto& bmp : book->image_list) EXPECT_EQ(bmp.GetSize(), wxSize(24, 24));
  EXPECT_EQ(book->GetPageCount(), 5u);
  EXPECT_EQ(book->GetSelection(), 0);
  const wxImage shot = gui::capture(book->strip);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(book->GetPageImage(i), int(i));
    EXPECT_GT(coloured_pixels(shot, book->tab_rect(i)), 20) << "tab " << i << " has its icon";
  }
  EXPECT_EQ(pixel(shot, 3, book->tab_rect(0).y + 3), wxColour(237, 239, 242)) << "active tab";
  EXPECT_EQ(pixel(shot, 3, book->tab_rect(1).y + 3), *wxWHITE);
}

TEST_F(BookTest, WithoutImagesTabsAreTextOnlyAndClicksChangePages) {
  auto* book = make_book({});
  EXPECT_EQ(book->style, 0xA2);
  EXPECT_TRUE(book->image_list.empty());
  const wxImage shot = gui::capture(book->strip);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(book->GetPageImage(i), -1);
    EXPECT_EQ(coloured_pixels(shot, book->tab_rect(i)), 0) << "tab " << i;
  }
  int changes = 0;
  book->Bind(wxEVT_BOOKCTRL_PAGE_CHANGED, [&](wxBookCtrlEvent&) { ++changes; });
  const wxRect third = book->tab_rect(2);
  gui::click(book->strip, wxPoint(third.x + 10, third.y + third.height / 2));
  EXPECT_EQ(book->GetSelection(), 2);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(pixel(gui::capture(book->strip), 3, third.y + 3), wxColour(237, 239, 242));
}

class FoldTest : public GuiTest {};

TEST_F(FoldTest, CaptionsStartCollapsedAndExpandOnClick) {
  auto* fold = new FoldPanel(panel, {"快速查询", "自定义查询", "高级查询"});
  sizer->Add(fold, 1, wxEXPAND);
  auto* button = new mBitmapButton(fold->panels.at("快速查询"), "refresh", "刷新");
  fold->Add("快速查询", button, {5, 10}, "left");
  show();
  ASSERT_EQ(fold->panels.size(), 3u);
  for (const auto& [name, content] : fold->panels) {
    EXPECT_FALSE(fold->IsExpanded(name)) << name;
    EXPECT_FALSE(content->IsShown()) << name;
  }
  EXPECT_EQ(fold->images[0].GetSize(), wxSize(16, 16));
  FoldCaption* caption = fold->caption("快速查询");
  const wxImage shot = gui::capture(caption);
  EXPECT_EQ(pixel(shot, 1, 1), wxColour(52, 152, 219)) << "the gradient starts at the start colour";
  EXPECT_EQ(pixel(shot, caption->GetClientSize().x - 1, 1), panel->GetBackgroundColour());
  gui::click(caption, wxPoint(60, caption->GetClientSize().y / 2));
  EXPECT_TRUE(fold->IsExpanded("快速查询"));
  EXPECT_TRUE(button->IsShownOnScreen());
  EXPECT_EQ(button->GetPosition(), wxPoint(10, 5));
  fold->ExpandAll();
  EXPECT_TRUE(fold->IsExpanded("高级查询"));
  fold->CollapseAll();
  EXPECT_FALSE(fold->IsExpanded("快速查询"));
  EXPECT_FALSE(button->IsShownOnScreen());
}

}  // namespace
}  // namespace harbix::kit
