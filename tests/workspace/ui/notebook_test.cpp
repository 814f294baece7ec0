#include <gtest/gtest.h>
#include <wx/artprov.h>
#include <wx/uiaction.h>

#include "gui/harness.h"
#include "workspace/ui/auiNotebook.h"

namespace harbix::workspace::ui {
namespace {

constexpr int kAdd = 201;

class NotebookTest : public gui::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    book = new auiNotebook(panel);
    book->SetMinSize(wxSize(700, 400));
    sizer->Add(book, 1, wxEXPAND);
    book->addTabButtons(kAdd, wxLEFT, wxArtProvider::GetBitmapBundle(wxART_PLUS, wxART_TOOLBAR, wxSize(20, 20)),
                        [this](wxAuiTabCtrl* area) {
                          pressed_in.push_back(area);
                          add_page(area);
                        });
    show();
  }

  wxWindow* add_page(wxAuiTabCtrl* area = nullptr) {
    auto* page = new wxPanel(book);
    const wxString caption = wxString::Format("p%d", ++made);
    if (area)
      book->add_page_to(area, page, caption);
    else
      book->AddPage(page, caption, true);
    ++book->page_count;
    return page;
  }

  // Presses the add button of `area` with the real pointer.
  void press_add(wxAuiTabCtrl* area) {
    gui::settle(frame);
    const wxRect at = book->button_rect(area, kAdd);
    ASSERT_FALSE(at.IsEmpty()) << "the add button is drawn in every strip";
    gui::click(area, wxPoint(at.x + at.width / 2, at.y + at.height / 2));
    gui::settle(frame);
  }

  std::vector<wxString> captions_in(wxAuiTabCtrl* area) {
    std::vector<wxString> captions;
    for (size_t i = 0; i < area->GetPageCount(); ++i) captions.push_back(area->GetPage(i).caption);
    return captions;
  }

  auiNotebook* book = nullptr;
  std::vector<wxAuiTabCtrl*> pressed_in;
  int made = 0;
};

TEST_F(NotebookTest, TheAddButtonIsInEveryStripAndAddsToTheStripWhereItWasPressed) {
  for (int i = 0; i < 3; ++i) add_page();
  book->Split(1, wxRIGHT);
  book->Split(2, wxBOTTOM);
  gui::settle(frame);
  const auto areas = book->tab_areas();
  ASSERT_EQ(areas.size(), 3u);
  wxAuiTabCtrl* right = book->area_of(book->GetPage(1));
  press_add(right);
  ASSERT_EQ(pressed_in.size(), 1u);
  EXPECT_EQ(pressed_in[0], right);
  EXPECT_EQ(book->active_button_tab, right);
  EXPECT_EQ(book->GetPageCount(), 4u);
  EXPECT_EQ(book->GetPageText(3), "p4") << "a new page comes last in the page order";
  EXPECT_EQ(book->area_of(book->GetPage(3)), right);
  EXPECT_EQ(book->GetSelection(), 3);
  EXPECT_EQ(captions_in(right), (std::vector<wxString>{"p2", "p4"}));

  // Every page gone: the strip the notebook makes for the next page gets the button too.
  while (book->GetPageCount() > 0) book->DeletePage(0);
  EXPECT_EQ(book->page_count, 0);
  add_page();
  ASSERT_EQ(book->tab_areas().size(), 1u);
  press_add(book->tab_areas()[0]);
  EXPECT_EQ(book->GetPageCount(), 2u);
}

TEST_F(NotebookTest, MergingPutsEveryPageBackInOrderWithTheSelectionKept) {
  for (int i = 0; i < 5; ++i) add_page();
  book->Split(2, wxRIGHT);
  book->Split(3, wxBOTTOM);
  book->move_page(book->GetPage(4), book->area_of(book->GetPage(3)));
  book->SetSelection(3);
  gui::settle(frame);
  ASSERT_EQ(book->tab_areas().size(), 3u);
  EXPECT_EQ(captions_in(book->area_of(book->GetPage(3))), (std::vector<wxString>{"p4", "p5"}));

  book->merge_tab_areas();
  gui::settle(frame);
  ASSERT_EQ(book->tab_areas().size(), 1u);
  EXPECT_EQ(captions_in(book->tab_areas()[0]), (std::vector<wxString>{"p1", "p2", "p3", "p4", "p5"}));
  EXPECT_EQ(book->GetSelection(), 3);
  EXPECT_TRUE(book->GetPage(3)->IsShown());
  EXPECT_FALSE(book->GetPage(0)->IsShown());
}

TEST_F(NotebookTest, TheCloseButtonGoesThroughDeletePageSoTheCountFollows) {
  add_page();
  add_page();
  int closing_count = -1;
  book->Bind(wxEVT_AUINOTEBOOK_PAGE_CLOSE, [&](wxAuiNotebookEvent& event) {
    closing_count = book->page_count;
    event.Skip();
  });
  // A middle click on the selected tab closes it as the close button does.
  gui::settle(frame);
  wxAuiTabCtrl* area = book->tab_areas()[0];
  wxWindow* hit = nullptr;
  wxPoint on_tab;
  for (int x = 0; x < area->GetClientSize().x && !hit; x += 4) {
    if (area->TabHitTest(x, area->GetClientSize().y / 2, &hit) && hit == book->GetPage(1))
      on_tab = wxPoint(x + 2, area->GetClientSize().y / 2);
    else
      hit = nullptr;
  }
  ASSERT_TRUE(hit);
  wxUIActionSimulator sim;
  gui::mouse_move(area, on_tab);
  sim.MouseDown(wxMOUSE_BTN_MIDDLE);
  sim.MouseUp(wxMOUSE_BTN_MIDDLE);
  gui::settle(frame);
  EXPECT_EQ(closing_count, 2) << "the closing is reported while the page is still counted";
  EXPECT_EQ(book->GetPageCount(), 1u);
  EXPECT_EQ(book->page_count, 1);
}

}  // namespace
}  // namespace harbix::workspace::ui
