#include "kit/mLabelBook.h"

#include <algorithm>

#include <wx/dcbuffer.h>
#include <wx/sizer.h>

#include "kit/Images.h"
#include "kit/file_icons.h"

namespace harbix::kit {

LabelStrip::LabelStrip(mLabelBook* book) : wxWindow(book, wxID_ANY), book_(book) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    wxFont font = GetFont();
    font.SetFractionalPointSize(font.GetFractionalPointSize() * 1.2);
    font.SetWeight(wxFONTWEIGHT_NORMAL);
    SetFont(font);
    Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
      wxAutoBufferedPaintDC dc(this);
      draw(dc);
    });
    Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& e) {
      for (std::size_t i = 0; i < book_->labels_.size(); ++i)
        if (book_->tab_rect(i).Contains(e.GetPosition())) book_->SetSelection(i);
    });
  }

int LabelStrip::tab_height() const {
    const int image = book_->image_list.empty() ? 0 : 24;
    return std::max(image, GetCharHeight()) + 16;
  }

wxSize LabelStrip::DoGetBestSize() const {
    int widest = 0;
    for (const auto& label : book_->labels_) widest = std::max(widest, GetTextExtent(label).x);
    const int image = book_->image_list.empty() ? 0 : 24 + 8;
    return {widest + image + 24, tab_height() * int(book_->labels_.size())};
  }

void LabelStrip::draw(wxDC& dc) {
    const wxSize size = GetClientSize();
    dc.SetBackground(wxBrush(book_->background));
    dc.Clear();
    dc.SetFont(GetFont());
    for (std::size_t i = 0; i < book_->labels_.size(); ++i) {
      const wxRect r = book_->tab_rect(i);
      const bool active = int(i) == book_->GetSelection();
      dc.SetPen(wxPen(book_->border));
      dc.SetBrush(wxBrush(active ? book_->active_background : book_->background));
      dc.DrawRectangle(r);
      int x = r.x + 12;
      if (i < book_->image_list.size()) {
        const wxBitmap& bmp = book_->image_list[i];
        dc.DrawBitmap(bmp, x, r.y + (r.height - bmp.GetHeight()) / 2, true);
        x += bmp.GetWidth() + 8;
      }
      dc.SetTextForeground(active ? book_->active_text : book_->text);
      const wxSize text = dc.GetTextExtent(book_->labels_[i]);
      dc.DrawText(book_->labels_[i], x, r.y + (r.height - text.y) / 2);
    }
    dc.SetPen(wxPen(book_->border));
    dc.DrawLine(size.x - 1, 0, size.x - 1, size.y);
  }


mLabelBook::mLabelBook(wxWindow* parent, const std::vector<wxString>& labels, const std::vector<wxWindow*>& panels,
                       const std::vector<std::string>& images)
    : wxPanel(parent), style(images.empty() ? kTextOnly : kWithImages), labels_(labels) {
  SetUserColours();
  for (const auto& key : images) {
    wxBitmap bmp = get_image(key);
    image_list.push_back(bmp.GetSize() == wxSize(24, 24) ? bmp : scale_bitmap(bmp, 24, 24));
  }
  strip = new LabelStrip(this);
  book = new wxSimplebook(this);
  for (std::size_t i = 0; i < labels.size() && i < panels.size(); ++i) {
    if (panels[i]->GetParent() != book) panels[i]->Reparent(book);
    book->AddPage(panels[i], labels[i]);
  }
  auto* sizer = new wxBoxSizer(wxHORIZONTAL);
  sizer->Add(strip, 0, wxEXPAND);
  sizer->Add(book, 1, wxEXPAND);
  SetSizer(sizer);
  if (book->GetPageCount() > 0) SetSelection(0);
  book->Bind(wxEVT_BOOKCTRL_PAGE_CHANGED, [this](wxBookCtrlEvent& e) {
    strip->Refresh();
    e.Skip();
  });
}

void mLabelBook::SetUserColours(const wxColour& bg, const wxColour& active_bg, const wxColour& border_colour,
                                const wxColour& text_colour, const wxColour& active_text_colour) {
  background = bg;
  active_background = active_bg;
  border = border_colour;
  text = text_colour;
  active_text = active_text_colour;
  if (strip) strip->Refresh();
}

void mLabelBook::SetSelection(std::size_t page) {
  if (page >= book->GetPageCount()) return;
  book->SetSelection(page);
  strip->Refresh();
}

wxRect mLabelBook::tab_rect(std::size_t page) const {
  const int h = strip->tab_height();
  return {0, int(page) * h, strip->GetClientSize().x - 1, h};
}

}  // namespace harbix::kit
