#pragma once
// Page container with a vertical strip of tabs on the left (text, and icons when given). The
// pages are the owner's panels (moved into the book); page changes raise the book control's
// page-changed event from the book.

#include <string>
#include <vector>

#include <wx/panel.h>
#include <wx/simplebook.h>

namespace harbix::kit {

class mLabelBook;

// The painted tab strip of an mLabelBook.
class LabelStrip : public wxWindow {
 public:
  explicit LabelStrip(mLabelBook* book);
  int tab_height() const;
  void draw(wxDC& dc);

 protected:
  wxSize DoGetBestSize() const override;

 private:
  mLabelBook* book_;
};

class mLabelBook : public wxPanel {
 public:
  // Style values of the tab strip: left, fit button; the second also text-only.
  static constexpr long kWithImages = 0x82;
  static constexpr long kTextOnly = 0xA2;

  mLabelBook(wxWindow* parent, const std::vector<wxString>& labels, const std::vector<wxWindow*>& panels,
             const std::vector<std::string>& images = {});

  void SetUserColours(const wxColour& background = *wxWHITE, const wxColour& active_background = wxColour(237, 239, 242),
                      const wxColour& border = *wxWHITE, const wxColour& text = *wxBLACK,
                      const wxColour& active_text = *wxBLACK);
  int GetSelection() const { return book->GetSelection(); }
  void SetSelection(std::size_t page);
  std::size_t GetPageCount() const { return book->GetPageCount(); }
  wxWindow* GetPage(std::size_t page) const { return book->GetPage(page); }
  wxString GetPageText(std::size_t page) const { return labels_.at(page); }
  int GetPageImage(std::size_t page) const { return page < image_list.size() ? int(page) : -1; }
  // The tab rectangle of a page, in the strip's coordinates.
  wxRect tab_rect(std::size_t page) const;

  long style;
  wxSimplebook* book;
  LabelStrip* strip = nullptr;
  std::vector<wxBitmap> image_list;  // 24 x 24
  wxColour background, active_background, border, text, active_text;

 private:
  friend class LabelStrip;
  std::vector<wxString> labels_;
};

}  // namespace harbix::kit
