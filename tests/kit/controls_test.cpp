#include <functional>

#include <gtest/gtest.h>
#include <wx/button.h>

#include "gui/harness.h"
#include "kit/CheckIntCtrl.h"
#include "kit/DirBrowseButton.h"
#include "kit/dialogs.h"
#include "kit/mChoice.h"
#include "kit/mInput.h"
#include "kit/mLine.h"
#include "kit/mRadio.h"

namespace harbix::kit {
namespace {

using gui::GuiTest;
using gui::pixel;

class ControlsTest : public GuiTest {};

void pick(wxRadioButton* radio) {
  radio->SetValue(true);
  wxCommandEvent e(wxEVT_RADIOBUTTON, radio->GetId());
  e.SetEventObject(radio);
  e.SetInt(1);
  radio->GetEventHandler()->ProcessEvent(e);
}

TEST_F(ControlsTest, RadioCallsBackOnlyOnceArmed) {
  int calls = 0;
  auto* radio = new mRadio(panel, {"传统", "容器"}, std::nullopt, wxDefaultSize, 12, [&] { ++calls; });
  sizer->Add(radio, 0, wxEXPAND);
  show();
  ASSERT_EQ(radio->radios.size(), 2u);
  EXPECT_EQ(radio->radios[0]->GetId(), 0);
  EXPECT_EQ(radio->radios[1]->GetId(), 1);
  EXPECT_TRUE(radio->radios[0]->GetValue());
  EXPECT_EQ(radio->focus, "");
  pick(radio->radios[1]);
  EXPECT_EQ(radio->focus, "容器");
  EXPECT_EQ(calls, 0);
  radio->SetFocus(0);
  EXPECT_FALSE(radio->firstSet);
  pick(radio->radios[0]);
  pick(radio->radios[1]);
  EXPECT_EQ(radio->focus, "容器");
  EXPECT_EQ(calls, 2);
}

TEST_F(ControlsTest, RealClicksPickRadios) {
  auto* radio = new mRadio(panel, {"甲", "乙", "丙"});
  sizer->Add(radio, 0, wxEXPAND);
  show();
  gui::click(radio->radios[2], wxPoint(8, radio->radios[2]->GetClientSize().y / 2));
  EXPECT_EQ(radio->focus, "丙");
  EXPECT_TRUE(radio->radios[2]->GetValue());
}

TEST_F(ControlsTest, InputLabelBlockPasswordAndEnable) {
  auto* plain = new mInput(panel, wxID_ANY, "用户名", "root", wxSize(80, -1));
  auto* secret = new mInput(panel, wxID_ANY, "密码", "", wxSize(80, -1), wxDefaultSize, 12, "#95a5a6", true);
  sizer->Add(plain, 0, wxEXPAND);
  sizer->Add(secret, 0, wxEXPAND);
  show();
  EXPECT_EQ(plain->GetValue(), "root");
  EXPECT_EQ(plain->st->GetBackgroundColour(), wxColour(149, 165, 166));
  EXPECT_EQ(plain->st->GetForegroundColour(), *wxWHITE);
  EXPECT_EQ(plain->st->GetSize().x, 80) << "the label keeps its own size";
  EXPECT_GT(plain->tc->GetSize().x, 600) << "the field takes the rest of the row";
  EXPECT_FALSE(plain->tc->HasFlag(wxTE_PASSWORD));
  EXPECT_TRUE(secret->tc->HasFlag(wxTE_PASSWORD));
  secret->SetValue("s3cret");
  EXPECT_EQ(secret->GetValue(), "s3cret");
  const wxImage shot = gui::capture(secret->st);
  EXPECT_EQ(pixel(shot, 2, 2), wxColour(149, 165, 166));
  secret->Disable();
  EXPECT_FALSE(secret->tc->IsEnabled());
  EXPECT_TRUE(secret->st->IsEnabled());
  secret->Hide();
  EXPECT_FALSE(secret->st->IsShown());
  EXPECT_FALSE(secret->tc->IsShown());
}

TEST_F(ControlsTest, ChoicePreselectsTheFirstItemAndReplacesItems) {
  auto* c = new mChoice(panel, "场景", {"教学", "办公"});
  sizer->Add(c, 0, wxEXPAND);
  show();
  EXPECT_EQ(c->GetStringSelection(), "教学");
  EXPECT_EQ(c->choice->GetPosition().x - c->st->GetRect().GetRight() - 1, 5);
  c->SetChoice({"a", "b", "c"});
  EXPECT_EQ(c->choice->GetCount(), 3u);
  EXPECT_EQ(c->GetStringSelection(), "a");
  EXPECT_TRUE(c->SetStringSelection("c"));
  EXPECT_EQ(c->GetStringSelection(), "c");
  c->SetChoice({});
  EXPECT_EQ(c->choice->GetCount(), 0u);
  EXPECT_EQ(c->choice->GetSelection(), wxNOT_FOUND);
  c->Disable();
  EXPECT_FALSE(c->choice->IsEnabled());
  EXPECT_TRUE(c->st->IsEnabled());
}

// Thickness of the bar in the middle column of each 20-pixel segment.
std::vector<int> measured_thicknesses(const wxImage& shot, const wxColour& background, bool horizontal) {
  std::vector<int> t;
  const int length = horizontal ? shot.GetWidth() : shot.GetHeight();
  const int across = horizontal ? shot.GetHeight() : shot.GetWidth();
  for (int i = 10; i < length; i += 20) {
    int n = 0;
    for (int j = 0; j < across; ++j) n += (horizontal ? pixel(shot, i, j) : pixel(shot, j, i)) != background;
    t.push_back(n);
  }
  return t;
}

TEST_F(ControlsTest, LineSegmentThicknesses) {
  struct Case {
    int direction;
    bool taper;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {wxHORIZONTAL, true, {5, 4, 3, 2, 1, 1, 1, 1, 1, 1}},
      {wxHORIZONTAL, false, {5, 5, 5, 5, 5, 5, 5, 5, 5, 5}},
      {wxVERTICAL, true, {5, 4, 3, 2, 1, 1, 1, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    auto* line = new mLine(panel, c.direction, wxColour(52, 152, 219), wxColour(200, 0, 0), c.taper);
    const wxSize size = c.direction == wxHORIZONTAL ? wxSize(200, 20) : wxSize(20, 200);
    line->SetMinSize(size);
    sizer->Add(line, 0, wxALL, 5);
    show();
    EXPECT_EQ(line->segment_thicknesses(200), c.expected);
    EXPECT_EQ(measured_thicknesses(gui::capture(line), panel->GetBackgroundColour(), c.direction == wxHORIZONTAL),
              c.expected);
    sizer->Detach(line);
    line->Destroy();
  }
}

TEST_F(ControlsTest, LineGradientRunsFromStartToEnd) {
  auto* line = new mLine(panel, wxHORIZONTAL, wxColour(0, 0, 255), wxColour(255, 0, 0));
  line->SetMinSize(wxSize(200, 20));
  sizer->Add(line, 0, wxALL, 5);
  show();
  const wxImage shot = gui::capture(line);
  EXPECT_GT(pixel(shot, 2, 10).Blue(), 230);
  EXPECT_GT(pixel(shot, 197, 10).Red(), 230);
  EXPECT_EQ(line->GetSize().y, 20);
  auto* fresh = new mLine(panel);
  EXPECT_EQ(fresh->GetSize(), wxSize(500, 100));
}

// Closes the next modal dialog once it is up, and tells what it showed.
struct DialogProbe {
  bool seen = false;
  wxString title;
  std::vector<wxString> buttons;
  void arm(int answer) {
    wxTheApp->CallAfter([this, answer] {
      for (wxWindow* w : wxTopLevelWindows) {
        auto* dialog = dynamic_cast<wxDialog*>(w);
        if (!dialog || !dialog->IsModal()) continue;
        seen = true;
        title = dialog->GetTitle();
        std::function<void(wxWindow*)> walk = [&](wxWindow* parent) {
          for (wxWindow* child : parent->GetChildren()) {
            if (auto* b = dynamic_cast<wxButton*>(child)) buttons.push_back(b->GetLabelText());
            walk(child);
          }
        };
        walk(dialog);
        dialog->EndModal(answer);
      }
    });
  }
};

TEST_F(ControlsTest, MessageBoxAndErrorDialogBlockUntilClosed) {
  DialogProbe info;
  info.arm(wxID_OK);
  mMessageBox("已保存");
  EXPECT_TRUE(info.seen) << "the constructor returned only after the dialog was up and closed";
  EXPECT_EQ(info.title, "信息");
  ASSERT_EQ(info.buttons.size(), 1u);
  EXPECT_TRUE(info.buttons[0].StartsWith("确")) << "the toolkit's Chinese stock label: " << info.buttons[0];
  DialogProbe error;
  error.arm(wxID_OK);
  mErrorDlg("连接失败");
  EXPECT_EQ(error.title, "错误");
}

TEST_F(ControlsTest, WarningDialogWaitsForItsCallerAndOkIsConsent) {
  mWarnDlg dialog("确认删除？");
  gui::settle();
  EXPECT_FALSE(dialog.IsShown());
  EXPECT_EQ(dialog.GetTitle(), "注意");
  DialogProbe probe;
  probe.arm(wxID_OK);
  EXPECT_EQ(dialog.ShowModal(), wxID_OK);
  EXPECT_EQ(probe.buttons.size(), 2u);
  EXPECT_TRUE(probe.buttons[0].StartsWith("确") || probe.buttons[1].StartsWith("确"));
  EXPECT_TRUE(probe.buttons[0].StartsWith("取消") || probe.buttons[1].StartsWith("取消"));
}

TEST_F(ControlsTest, DirBrowseButtonDefaults) {
  auto* d = new DirBrowseButton(panel);
  EXPECT_EQ(d->label->GetLabel(), "下载路径：");
  EXPECT_EQ(d->browse->GetLabel(), "浏览");
  EXPECT_EQ(d->start_directory, ".");
  int changes = 0;
  auto* e = new DirBrowseButton(panel, wxID_ANY, "下载路径:", "浏览", "", "", ".", [&](wxCommandEvent&) { ++changes; });
  e->SetValue("/tmp");
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(e->GetValue(), "/tmp");
}

TEST_F(ControlsTest, CheckIntCtrlStartsTickedWithItsValue) {
  auto* c = new CheckIntCtrl(panel, "仅查询最近", "个任务", 50);
  EXPECT_TRUE(c->IsChecked());
  EXPECT_EQ(c->GetValue(), 50);
  EXPECT_EQ(c->int_->GetSize().x, 50);
  c->int_->SetValue("0");
  EXPECT_EQ(c->GetValue(), 1) << "the lower bound holds";
}

}  // namespace
}  // namespace harbix::kit
