#include "kit/FileRenderer.h"

#include <wx/dcmemory.h>
#include <wx/settings.h>

namespace harbix::kit {

FileRenderer::FileRenderer(wxWindow* parent, const wxString& path, int down)
    : filepath(path), is_down(down), parent_(parent) {}

wxSize FileRenderer::cell_size() const {
  int path_h = 0, status_h = 0;
  const wxFont path_font(9, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD);
  const wxFont status_font(8, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD);
  parent_->GetTextExtent("A", nullptr, &path_h, nullptr, nullptr, &path_font);
  parent_->GetTextExtent("0", nullptr, &status_h, nullptr, nullptr, &status_font);
  return {250, std::max(40, 5 + path_h + 5 + 5 + status_h + 1)};
}

int FileRenderer::done_width(int w, double percent) { return percent <= 0 ? 0 : int(w * percent / 100); }

void FileRenderer::make_strips() {
  if (done_strip_.IsOk()) return;
  done_strip_.Create(2000, 18, 24);
  remaining_strip_.Create(2000, 18, 24);
  // filled line by line, as rectangles one pixel high (exact on every backend)
  wxMemoryDC dc(done_strip_);
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(done_colour()));
  for (int line = 0; line < 18; ++line) dc.DrawRectangle(0, line, 2000, 1);
  dc.SelectObject(remaining_strip_);
  for (int line = 0; line < 18; ++line) {
    dc.SetBrush(wxBrush(remaining_colour()));
    dc.DrawRectangle(1, line, 1999, 1);
    dc.SetBrush(*wxWHITE_BRUSH);
    dc.DrawRectangle(0, line, 1, 1);
  }
  dc.SelectObject(wxNullBitmap);
}

void FileRenderer::draw_bar(wxDC& dc, int x, int y, int w, int band) {
  if (w < 1) return;
  make_strips();
  w = std::min(w, 1999);
  const int top = y + (band - 18) / 2;
  const int m = done_width(w, progress);
  wxMemoryDC strip;
  if (m == 0) {
    strip.SelectObjectAsSource(remaining_strip_);
    dc.Blit(x, top, w, 18, &strip, 1, 0);
  } else if (m >= w) {
    strip.SelectObjectAsSource(done_strip_);
    dc.Blit(x, top, w, 18, &strip, 0, 0);
  } else {
    strip.SelectObjectAsSource(done_strip_);
    dc.Blit(x, top, m, 18, &strip, 0, 0);
    strip.SelectObjectAsSource(remaining_strip_);
    dc.Blit(x + m, top, w - m, 18, &strip, 0, 0);
  }
}

wxBitmap FileRenderer::render(wxSize size, bool highlighted) {
  wxBitmap bitmap(std::max(size.x, 1), std::max(size.y, 1), 24);
  wxMemoryDC dc(bitmap);
  dc.SetBackground(wxBrush(wxSystemSettings::GetColour(highlighted ? wxSYS_COLOUR_HIGHLIGHT : wxSYS_COLOUR_WINDOW)));
  dc.Clear();
  dc.SetFont(wxFont(9, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD));
  dc.SetTextForeground(wxSystemSettings::GetColour(highlighted ? wxSYS_COLOUR_HIGHLIGHTTEXT : wxSYS_COLOUR_WINDOWTEXT));
  dc.DrawText(filepath, 0, 5);
  const int p = 5 + dc.GetTextExtent(filepath.empty() ? wxString("A") : filepath).y + 5;
  draw_bar(dc, 0, p, size.x, 20);
  dc.SetFont(wxFont(8, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD));
  dc.SetTextForeground(*wxBLACK);
  const wxSize status = dc.GetTextExtent(done);
  dc.DrawText(done, (size.x - status.x) / 2, p + 5);
  dc.SelectObject(wxNullBitmap);
  return bitmap;
}

void FileRenderer::draw_cell(wxDC& dc, const wxRect& rect, bool highlighted) {
  const wxBitmap cell = render(rect.GetSize(), highlighted);
  wxMemoryDC source;
  source.SelectObjectAsSource(cell);
  dc.SetClippingRegion(rect);
  dc.Blit(rect.x + 3, rect.y, rect.width - 6, rect.height, &source, 0, 0);
  dc.DestroyClippingRegion();
}

}  // namespace harbix::kit
