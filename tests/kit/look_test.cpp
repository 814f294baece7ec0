#include <gtest/gtest.h>
#include <wx/fontenum.h>
#include <wx/stockitem.h>
#include <wx/uiaction.h>

#include "gui/harness.h"
#include "kit/Images.h"
#include "kit/file_icons.h"
#include "kit/look.h"
#include "kit/mFocusButton.h"
#include "kit/mListCtrl.h"
#include "kit/mSTC.h"
#include "kit/mtooltip.h"

namespace harbix::kit {
namespace {

using gui::GuiTest;

TEST(Look, ProgramFontIsBoldInAnInstalledCjkFace) {
  const wxFont font = program_font(12);
  EXPECT_EQ(font.GetPointSize(), 12);
  EXPECT_EQ(font.GetWeight(), wxFONTWEIGHT_BOLD);
  EXPECT_FALSE(font.GetUnderlined());
  EXPECT_TRUE(wxFontEnumerator::IsValidFacename(program_face())) << program_face();
  EXPECT_EQ(program_font(10, false).GetWeight(), wxFONTWEIGHT_NORMAL);
  EXPECT_GT(program_font().GetPointSize(), 0) << "the system's normal size";
}

TEST(Look, StockLabelsAreChinese) {
  for (int id : {wxID_OK, wxID_CANCEL, wxID_YES, wxID_NO}) {
    const wxString label = wxGetStockLabel(id, wxSTOCK_NOFLAGS);
    EXPECT_TRUE(std::any_of(label.begin(), label.end(), [](wxUniChar c) { return c.GetValue() >= 0x4E00; }))
        << id << ": " << label;
  }
}

TEST(FileIcons, NamesWithoutExtensionGetNoIcon) {
  EXPECT_FALSE(get_windows_icon("Makefile", "/tmp").IsOk());
  EXPECT_FALSE(get_linux_icon("Makefile").IsOk());
  EXPECT_FALSE(get_linux_icon("archive.no-such-type-here").IsOk());
}

TEST(FileIcons, BitmapsRescaleWithHighQuality) {
  const wxBitmap big = get_image("dhcp");
  EXPECT_EQ(scale_bitmap(big, 16, 12).GetSize(), wxSize(16, 12));
  wxIcon icon;
  icon.CopyFromBitmap(big);
  EXPECT_EQ(icon2bitmap(icon).GetSize(), wxSize(32, 32));
  EXPECT_EQ(icon2bitmap(icon, wxSize(20, 20)).GetSize(), wxSize(20, 20));
}

class KitTest : public GuiTest {};

TEST_F(KitTest, EditorColoursFollowTheLexer) {
  struct Case {
    int lex, style;
    wxColour fore;
    bool bold;
  };
  const Case cases[] = {
      {mSTC::python, wxSTC_P_COMMENTLINE, wxColour(0x00, 0x7F, 0x00), false},
      {mSTC::python, wxSTC_P_DEFNAME, wxColour(0x00, 0x00, 0xFF), true},
      {mSTC::xml, wxSTC_H_TAG, wxColour(0x00, 0x00, 0x7F), true},
      {mSTC::xml, wxSTC_H_DOUBLESTRING, wxColour(0x7F, 0x00, 0x7F), false},
      {mSTC::shell, wxSTC_SH_WORD, wxColour(0xBF, 0x00, 0x00), true},
      {mSTC::shell, wxSTC_SH_OPERATOR, wxColour(0x7F, 0x00, 0x00), false},
  };
  for (const auto& c : cases) {
    auto* stc = new mSTC(panel, c.lex);
    EXPECT_EQ(stc->StyleGetForeground(c.style), c.fore) << c.lex << "/" << c.style;
    EXPECT_EQ(stc->StyleGetBold(c.style), c.bold) << c.lex << "/" << c.style;
    stc->Destroy();
  }
  auto* plain = new mSTC(panel);
  EXPECT_EQ(plain->GetLexer(), wxSTC_LEX_NULL);
  EXPECT_EQ(plain->StyleGetSize(wxSTC_STYLE_DEFAULT), 9);
}

TEST_F(KitTest, ATooltipFrameIsHiddenAndLightYellow) {
  auto* tip = new mtooltip(frame);
  EXPECT_FALSE(tip->IsShown());
  EXPECT_EQ(tip->GetBackgroundColour(), wxColour(255, 255, 225));
  tip->SetLabel("a.log  2.1K");
  EXPECT_EQ(tip->text->GetLabel(), "a.log  2.1K");
  EXPECT_TRUE(tip->HasFlag(wxSTAY_ON_TOP));
  EXPECT_TRUE(tip->HasFlag(wxFRAME_NO_TASKBAR));
  tip->Destroy();
}

// A command panel stand-in that records the selected command.
class Commands : public wxPanel, public CommandSelection {
 public:
  explicit Commands(wxWindow* parent) : wxPanel(parent) {}
  void set_cmd_on_sel(const wxString& label) override { cmd_on_sel = label; }
  wxString cmd_on_sel;
};

TEST_F(KitTest, FocusButtonMenuRecordsTheCommandFirst) {
  auto* commands = new Commands(panel);
  auto* button = new mFocusButton(commands, "df -h", wxSize(120, 28));
  sizer->Add(commands, 0, wxALL, 10);
  show();
  std::vector<wxString> shown;
  button->SetPopupMenu({"编辑", "删除"}, [](wxCommandEvent&) {});
  // close the menu as soon as it is up (the menu runs its own loop)
  wxTheApp->CallAfter([] { wxUIActionSimulator().Char(WXK_ESCAPE); });
  wxMouseEvent right(wxEVT_RIGHT_DOWN);
  right.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(right);
  EXPECT_EQ(commands->cmd_on_sel, "df -h");
  EXPECT_EQ(button->menu_txt, (std::vector<wxString>{"编辑", "删除"}));
}

TEST_F(KitTest, EditableListEditsACellInPlace) {
  auto* list = new mListCtrl(panel, {"名称", "备注"}, wxSize(400, 200), true, true);
  list->addRow({"vm-1", "old"});
  sizer->Add(list, 0, wxALL, 5);
  show();
  wxRect cell;
  ASSERT_TRUE(list->GetSubItemRect(0, 1, cell));
  gui::click(list, cell.GetPosition() + wxPoint(10, cell.height / 2));
  wxTextCtrl* editor = nullptr;
  for (wxWindow* child : list->GetChildren())
    if (auto* t = dynamic_cast<wxTextCtrl*>(child)) editor = t;
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->GetValue(), "old");
  editor->SetValue("new");
  wxCommandEvent enter(wxEVT_TEXT_ENTER, editor->GetId());
  enter.SetEventObject(editor);
  editor->GetEventHandler()->ProcessEvent(enter);
  gui::settle(list);
  EXPECT_EQ(list->GetItemText(0, 1), "new");
  EXPECT_EQ(cell_text(list->data[0][1]), "new");
}

}  // namespace
}  // namespace harbix::kit
