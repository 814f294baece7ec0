#include <gtest/gtest.h>
#include <wx/tglbtn.h>
#include <wx/tooltip.h>
#include <wx/uiaction.h>

#include "gui/harness.h"
#include "kit/mBitmapButton.h"
#include "kit/mButton.h"
#include "kit/mFocusButton.h"
#include "kit/mPlateButton.h"
#include "kit/switch_.h"

namespace harbix::kit {
namespace {

using gui::GuiTest;
using gui::pixel;

void send(wxWindow* w, wxEventType type) {
  if (type == wxEVT_SET_FOCUS || type == wxEVT_KILL_FOCUS) {
    wxFocusEvent e(type, w->GetId());
    e.SetEventObject(w);
    w->GetEventHandler()->ProcessEvent(e);
  } else {
    wxMouseEvent e(type);
    e.SetEventObject(w);
    w->GetEventHandler()->ProcessEvent(e);
  }
}

class ButtonTest : public GuiTest {};

struct SchemeCase {
  ColorArg color;
  wxColour normal, hover;
};

TEST_F(ButtonTest, ColourSchemesAndTheirHoverColours) {
  const SchemeCase cases[] = {
      {wxColour(1, 155, 219), wxColour(1, 155, 219), wxColour(0, 135, 199)},
      {wxColour(10, 15, 200), wxColour(10, 15, 200), wxColour(0, 0, 180)},
      {"white", wxColour(255, 255, 255), wxColour(237, 239, 242)},
      {"red", wxColour(237, 115, 104), wxColour(247, 125, 114)},
      {"deepgreen", wxColour(22, 160, 133), wxColour(26, 188, 156)},
      {"blue", wxColour(41, 128, 185), wxColour(52, 152, 219)},
      {"deepblue", wxColour(63, 82, 103), wxColour(83, 102, 123)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.color.is_name() ? c.color.name : c.color.rgb.GetAsString().ToStdString());
    auto* b = new mButton(panel, "确定", c.color);
    EXPECT_EQ(b->color, c.normal);
    EXPECT_EQ(b->focusColor, c.hover);
    EXPECT_EQ(b->GetBackgroundColour(), c.normal);
    send(b, wxEVT_ENTER_WINDOW);
    EXPECT_EQ(b->GetBackgroundColour(), c.hover);
    send(b, wxEVT_LEAVE_WINDOW);
    EXPECT_EQ(b->GetBackgroundColour(), c.normal);
    b->Destroy();
  }
}

TEST_F(ButtonTest, DefaultsAreTheDefaultBlueAndABoldWhiteLabelWithAHandCursor) {
  auto* b = new mButton(panel);
  EXPECT_EQ(b->GetLabel(), "Button");
  EXPECT_EQ(b->GetBackgroundColour(), wxColour(1, 155, 219));
  EXPECT_EQ(b->GetForegroundColour(), *wxWHITE);
  EXPECT_EQ(b->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
  EXPECT_TRUE(b->HasFlag(wxBORDER_NONE));
  EXPECT_TRUE(b->GetCursor().IsOk());
}

TEST_F(ButtonTest, SetColorReappliesOrSwitchesTheScheme) {
  auto* b = new mButton(panel, "停止");
  send(b, wxEVT_ENTER_WINDOW);
  b->SetColor();
  EXPECT_EQ(b->GetBackgroundColour(), wxColour(1, 155, 219));
  b->SetColor("red");
  EXPECT_EQ(b->GetBackgroundColour(), wxColour(237, 115, 104));
  EXPECT_EQ(b->focusColor, wxColour(247, 125, 114));
  EXPECT_EQ(b->colorname.name, "red");
}

TEST_F(ButtonTest, FocusAndPointerChangeTheColourIndependently) {
  auto* b = new mButton(panel, "连接", "deepgreen");
  const wxColour normal(22, 160, 133), hover(26, 188, 156);
  struct Step {
    wxEventType event;
    wxColour expected;
  };
  const Step steps[] = {
      {wxEVT_SET_FOCUS, hover},      // clicked: focus stays
      {wxEVT_LEAVE_WINDOW, normal},  // the pointer leaves while still focused
      {wxEVT_ENTER_WINDOW, hover},   // the pointer returns
      {wxEVT_KILL_FOCUS, normal},    // focus goes while the pointer is over it
      {wxEVT_SET_FOCUS, hover},
  };
  for (const auto& s : steps) {
    send(b, s.event);
    EXPECT_EQ(b->GetBackgroundColour(), s.expected);
  }
}

TEST_F(ButtonTest, TheRealPointerHoversTheButtonOnScreen) {
  auto* b = new mButton(panel, "刷新", "blue", wxSize(120, 40));
  sizer->Add(b, 0, wxALL, 20);
  show();
  gui::mouse_move(b, wxPoint(60, 20));
  EXPECT_EQ(b->GetBackgroundColour(), wxColour(52, 152, 219));
  EXPECT_EQ(pixel(gui::capture(b), 4, 4), wxColour(52, 152, 219));
  gui::mouse_move(panel, wxPoint(400, 400));
  EXPECT_EQ(b->GetBackgroundColour(), wxColour(41, 128, 185));
  EXPECT_EQ(pixel(gui::capture(b), 4, 4), wxColour(41, 128, 185));
}

TEST_F(ButtonTest, FocusButtonStaysGreyWhileFocusedWhateverThePointerDoes) {
  auto* b = new mFocusButton(panel, "ls -l");
  const wxColour grey(225, 225, 225);
  EXPECT_EQ(b->GetBackgroundColour(), *wxWHITE);
  send(b, wxEVT_ENTER_WINDOW);
  EXPECT_EQ(b->GetBackgroundColour(), grey);
  send(b, wxEVT_LEAVE_WINDOW);
  EXPECT_EQ(b->GetBackgroundColour(), *wxWHITE);
  send(b, wxEVT_SET_FOCUS);
  EXPECT_TRUE(b->focus);
  send(b, wxEVT_LEAVE_WINDOW);
  EXPECT_EQ(b->GetBackgroundColour(), grey);
  send(b, wxEVT_KILL_FOCUS);
  EXPECT_FALSE(b->focus);
  EXPECT_EQ(b->GetBackgroundColour(), *wxWHITE);
}

class BitmapButtonTest : public GuiTest {};

TEST_F(BitmapButtonTest, VerticalMinimumSizeFitsIconAndCaption) {
  auto* b = new mBitmapButton(panel, "ssh", "一个相当长的按钮标题文字", "vertical");
  wxFont font(9, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL);
  const wxSize caption = b->GetTextExtent(b->_tooltip);
  EXPECT_EQ(b->GetFont().GetPointSize(), 9);
  EXPECT_GE(b->GetMinSize().x, caption.x + 10);
  EXPECT_EQ(b->GetMinSize().x, std::max(20 + 10, caption.x + 10));
  EXPECT_EQ(b->GetMinSize().y, 20 + caption.y + 20);
  EXPECT_FALSE(b->GetToolTip()) << "the caption is drawn, not shown as a tooltip";
}

TEST_F(BitmapButtonTest, AGivenSizeFixesTheButton) {
  auto* b = new mBitmapButton(panel, "ssh", "SSH", "vertical", wxSize(60, 40));
  EXPECT_EQ(b->GetSize(), wxSize(60, 40));
  EXPECT_EQ(b->GetMinSize(), wxSize(60, 40));
  EXPECT_EQ(b->GetMaxSize(), wxSize(60, 40));
}

TEST_F(BitmapButtonTest, IconsShrinkOnlyBeyondWidthOrSixtyPercentOfHeight) {
  struct Case {
    const char* key;
    wxSize button, drawn;
  };
  const Case cases[] = {
      {"ssh", {60, 40}, {20, 20}},   // height limit 24
      {"dhcp", {60, 40}, {32, 24}},  // the aspect ratio is not kept
      {"dhcp", {60, 60}, {32, 32}},  // limit 36
      {"md5", {30, 60}, {30, 32}},   // wider than the button
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto* b = new mBitmapButton(panel, c.key, "工具", "vertical", c.button);
    EXPECT_EQ(b->vertical_layout(c.button).icon.GetSize(), c.drawn);
    b->Destroy();
  }
}

TEST_F(BitmapButtonTest, VerticalPaintingOnScreen) {
  auto* b = new mBitmapButton(panel, "ssh", "SSH", "vertical", wxSize(60, 40));
  sizer->Add(b, 0, wxALL, 20);
  show();
  wxImage shot = gui::capture(b);
  EXPECT_EQ(pixel(shot, 1, 1), *wxWHITE);
  const auto layout = b->vertical_layout(wxSize(60, 40));
  EXPECT_EQ(layout.icon.x, 20);
  bool icon_drawn = false;
  for (int y = layout.icon.y; y < layout.icon.GetBottom(); ++y)
    for (int x = layout.icon.x; x < layout.icon.GetRight(); ++x) icon_drawn |= pixel(shot, x, y) != *wxWHITE;
  EXPECT_TRUE(icon_drawn);
  gui::mouse_move(b, wxPoint(30, 20));
  EXPECT_TRUE(b->hover);
  EXPECT_EQ(pixel(gui::capture(b), 1, 1), wxColour(229, 243, 255));
  gui::mouse_down(b, wxPoint(30, 20));
  EXPECT_EQ(pixel(gui::capture(b), 1, 1), wxColour(204, 232, 255));
  EXPECT_EQ(b->vertical_layout(wxSize(60, 40)).icon.y, layout.icon.y + 1) << "pressed draws one pixel lower";
  gui::mouse_up(b, wxPoint(30, 20));
}

TEST_F(BitmapButtonTest, ClickNeedsPressAndReleaseInside) {
  auto* b = new mBitmapButton(panel, "tools", "工具箱", "vertical", wxSize(60, 60));
  sizer->Add(b, 0, wxALL, 20);
  show();
  int clicks = 0;
  b->Bind(wxEVT_BUTTON, [&](wxCommandEvent& e) {
    ++clicks;
    EXPECT_EQ(e.GetId(), b->GetId());
    EXPECT_EQ(e.GetEventObject(), b);
  });
  gui::mouse_down(b, wxPoint(30, 30));
  EXPECT_TRUE(b->pressed);
  gui::mouse_move(b, wxPoint(200, 200));
  EXPECT_FALSE(b->pressed);
  gui::mouse_up(b, wxPoint(200, 200));
  EXPECT_EQ(clicks, 0);
  gui::click(b, wxPoint(30, 30));
  EXPECT_EQ(clicks, 1);
}

TEST_F(BitmapButtonTest, DefaultStyleTakesTheParentsBackgroundAndATooltip) {
  auto* b = new mBitmapButton(panel, "refresh", "刷新");
  EXPECT_EQ(b->GetBackgroundColour(), panel->GetBackgroundColour());
  ASSERT_TRUE(b->GetToolTip());
  EXPECT_EQ(b->GetToolTip()->GetTip(), "刷新");
  b->SetData(std::string("row 3"));
  EXPECT_EQ(std::any_cast<std::string>(b->GetData()), "row 3");
}

class PlateButtonTest : public GuiTest {};

TEST_F(PlateButtonTest, ClickArrowAndToggle) {
  auto* plate = new mPlateButton(panel, "gfs", "分布式存储", wxDefaultSize, PB_STYLE_DEFAULT | PB_STYLE_DROPARROW);
  auto* toggle = new mToggleButton(panel, "自动刷新");
  sizer->Add(plate, 0, wxALL, 10);
  sizer->Add(toggle, 0, wxALL, 10);
  show();
  int clicks = 0, arrows = 0, toggles = 0;
  plate->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) { ++clicks; });
  plate->Bind(EVT_PLATEBTN_DROPARROW_PRESSED, [&](wxCommandEvent&) { ++arrows; });
  toggle->Bind(wxEVT_TOGGLEBUTTON, [&](wxCommandEvent&) { ++toggles; });
  const wxSize s = plate->GetClientSize();
  gui::click(plate, wxPoint(8, s.y / 2));
  gui::click(plate, wxPoint(s.x - 5, s.y / 2));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(arrows, 1);
  gui::mouse_move(plate, wxPoint(s.x / 2, 2));
  EXPECT_EQ(pixel(gui::capture(plate), s.x / 2, s.y - 3), mPlateButton::plate_colour());
  gui::click(toggle, wxPoint(5, 5));
  EXPECT_TRUE(toggle->IsPressed());
  gui::mouse_move(panel, wxPoint(500, 500));
  EXPECT_EQ(pixel(gui::capture(toggle), toggle->GetClientSize().x / 2, toggle->GetClientSize().y - 3),
            mPlateButton::plate_colour())
      << "the plate stays while pressed";
  gui::click(toggle, wxPoint(5, 5));
  EXPECT_FALSE(toggle->IsPressed());
  EXPECT_EQ(toggles, 2);
}

TEST_F(PlateButtonTest, AMenuOpensFromTheArrowZoneOnly) {
  auto* plate = new mPlateButton(panel, "gfs", "分布式存储", wxSize(-1, 23));
  plate->set_menu({"分布式存储检测", "bcache监控"});
  sizer->Add(plate, 0, wxALL, 10);
  show();
  ASSERT_TRUE(plate->GetMenu());
  EXPECT_EQ(plate->GetMenu()->GetMenuItemCount(), 2u);
  EXPECT_EQ(plate->GetMenu()->FindItemByPosition(1)->GetItemLabelText(), "bcache监控");
  int clicks = 0, menus = 0;
  plate->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) { ++clicks; });
  plate->Bind(wxEVT_MENU_OPEN, [&](wxMenuEvent& e) {
    ++menus;
    wxTheApp->CallAfter([] { wxUIActionSimulator().Char(WXK_ESCAPE); });
    e.Skip();
  });
  const wxSize s = plate->GetClientSize();
  gui::click(plate, wxPoint(8, s.y / 2));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(menus, 0);
  gui::click(plate, wxPoint(s.x - 6, s.y / 2));
  EXPECT_EQ(clicks, 1) << "the arrow zone opens the menu instead";
  EXPECT_EQ(menus, 1);
}

class SwitchTest : public GuiTest {};

TEST_F(SwitchTest, PaintsBothStates) {
  auto* off = new switch_(panel, false);
  auto* on = new switch_(panel, true);
  sizer->Add(off, 0, wxALL, 10);
  sizer->Add(on, 0, wxALL, 10);
  show();
  EXPECT_EQ(off->GetSize(), wxSize(50, 21));
  struct Case {
    switch_* sw;
    wxColour fill;
    int disc_from, disc_to;     // columns the disc covers on row 10
    int text_from, text_to;     // where the label lies
  };
  const Case cases[] = {{off, switch_::off_colour(), 4, 18, 21, 49}, {on, switch_::on_colour(), 31, 45, 0, 29}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sw->key ? "ON" : "OFF");
    const wxImage shot = gui::capture(c.sw);
    EXPECT_EQ(pixel(shot, 25, 19), c.fill);
    for (int x = c.disc_from; x <= c.disc_to; ++x) EXPECT_EQ(pixel(shot, x, 10), *wxWHITE) << x;
    int white_text = 0;
    for (int y = 2; y < 16; ++y)
      for (int x = c.text_from; x < c.text_to; ++x) white_text += pixel(shot, x, y) == *wxWHITE;
    EXPECT_GT(white_text, 15) << "the label is on the other side of the disc";
  }
}

TEST_F(SwitchTest, AClickIsAButtonEventAndTheOwnerFlipsTheKey) {
  auto* sw = new switch_(panel);
  sizer->Add(sw, 0, wxALL, 10);
  show();
  sw->Bind(wxEVT_BUTTON, [sw](wxCommandEvent&) {
    sw->key = !sw->key;
    sw->Refresh();
  });
  gui::click(sw, wxPoint(25, 10));
  EXPECT_TRUE(sw->key);
  EXPECT_EQ(pixel(gui::capture(sw), 38, 10), *wxWHITE);
}

}  // namespace
}  // namespace harbix::kit
