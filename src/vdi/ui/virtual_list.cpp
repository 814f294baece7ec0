#include "vdi/ui/virtual_list.h"

#include <cwchar>
#include <cwctype>
#include <utility>

#include <wx/menu.h>

namespace harbix::vdi::ui {

namespace {

constexpr char kColumnEnd = '\x1f';

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// The code point of the sequence at `at` and its length; length 0 where the bytes are not
// a well-formed sequence.
std::pair<char32_t, std::size_t> decode_utf8(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t len = lead >= 0xF0 && lead < 0xF5 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
  if (len == 0 || at + len > text.size()) return {0, 0};
  char32_t c = lead & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return {0, 0};
    c = (c << 6) | (next & 0x3F);
  }
  const char32_t least = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {0, 0};
  return {c, len};
}


void append_lower(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out += char(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
      ++i;
      continue;
    }
    const auto [c, len] = decode_utf8(text, i);
    if (len == 0) {
      out += char(byte);
      ++i;
      continue;
    }
    char32_t lower = c;
    if (c <= char32_t(WCHAR_MAX)) lower = char32_t(std::towlower(wint_t(c)));
    append_utf8(out, lower);
    i += len;
  }
}

}  // namespace

std::string lower_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_lower(out, text);
  return out;
}

void ListRows::reserve(std::size_t rows, std::size_t text_bytes) {
  text_.reserve(text_bytes);
  keys_.reserve(text_bytes + rows * columns_);
  cell_end_.reserve(rows * columns_);
  key_end_.reserve(rows);
}

void ListRows::add(const std::vector<std::string_view>& texts) {
  if (columns_ == 0) return;
  for (std::size_t c = 0; c < columns_; ++c) {
    const std::string_view t = c < texts.size() ? texts[c] : std::string_view();
    text_ += t;
    cell_end_.push_back(std::uint32_t(text_.size()));
    append_lower(keys_, t);
    keys_ += kColumnEnd;
  }
  key_end_.push_back(std::uint32_t(keys_.size()));
}

std::string_view ListRows::cell(std::size_t row, std::size_t column) const {
  const std::size_t at = row * columns_ + column;
  const std::uint32_t begin = at == 0 ? 0 : cell_end_[at - 1];
  return std::string_view(text_).substr(begin, cell_end_[at] - begin);
}

std::string_view ListRows::key(std::size_t row) const {
  const std::uint32_t begin = row == 0 ? 0 : key_end_[row - 1];
  return std::string_view(keys_).substr(begin, key_end_[row] - begin);
}

virtual_list::virtual_list(wxWindow* parent, const std::vector<wxString>& colnames)
    : wxListCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_VIRTUAL | wxBORDER_NONE) {
  for (const auto& c : colnames) AppendColumn(c);
  search_ctrl = new wxSearchCtrl(parent, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER);
  search_ctrl->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { filter(search_ctrl->GetValue()); });
  Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent& e) {
    const long focused = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
    item = focused >= 0 ? focused : e.GetIndex();
    e.Skip();
  });
  Bind(wxEVT_LIST_ITEM_RIGHT_CLICK, [this](wxListEvent& e) {
    if (popupmenu_text_.empty()) return e.Skip();
    wxMenu menu;
    for (const auto& text : popupmenu_text_) {
      const int id = menu.Append(wxID_ANY, text)->GetId();
      menu.Bind(wxEVT_MENU, [this](wxCommandEvent& m) { if (method_) method_(m); }, id);
    }
    PopupMenu(&menu);
  });
}

void virtual_list::SetPopupMenu(std::vector<wxString> menus, MenuHandler method) {
  popupmenu_text_ = std::move(menus);
  method_ = std::move(method);
}

void virtual_list::set_rows(ListRows rows) {
  rows_ = std::move(rows);
  filter(search_ctrl->GetValue());
}

void virtual_list::clear() { set_rows(ListRows()); }

void virtual_list::filter(const wxString& text) {
  const std::string needle = lower_utf8(text.utf8_string());
  const std::size_t n = rows_.size();
  shown_.clear();
  shown_.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    if (needle.empty() || rows_.key(i).find(needle) != std::string_view::npos) shown_.push_back(i);
  item.reset();
  // Selection and focus belong to list rows, which now show other records.
  SetItemState(-1, 0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  SetItemCount(long(shown_.size()));
  Refresh();
}

std::optional<wxString> virtual_list::getItemData(int col) const {
  if (!item || *item < 0 || *item >= GetItemCount()) return std::nullopt;
  return OnGetItemText(*item, col);
}

wxString virtual_list::OnGetItemText(long row, long col) const {
  if (row < 0 || std::size_t(row) >= shown_.size() || col < 0 || std::size_t(col) >= rows_.columns()) return {};
  // Only the rows on the screen are ever converted.
  const std::string_view text = rows_.cell(shown_[std::size_t(row)], std::size_t(col));
  return wxString::FromUTF8(text.data(), text.size());
}

}  // namespace harbix::vdi::ui
