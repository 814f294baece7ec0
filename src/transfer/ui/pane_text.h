#pragma once
// Small helpers the transfer window's files share: UTF-8 <-> wx text and local paths, menu
// entries with icons, the clipboard. GUI thread.

#include <filesystem>
#include <string>

#include <wx/artprov.h>
#include <wx/clipbrd.h>
#include <wx/menu.h>

#include "remote/paths.h"

namespace harbix::transfer::ui {

inline wxString from_utf8(const std::string& s) { return wxString::FromUTF8(s); }
inline std::string to_utf8(const wxString& s) { return std::string(s.utf8_str()); }
inline std::filesystem::path local_path(const std::string& utf8) { return remote::utf8_path(utf8); }
inline std::string utf8_of(const std::filesystem::path& p) { return remote::path_utf8(p); }

inline wxMenuItem* menu_item(wxMenu& menu, const char* text, const wxBitmap& icon) {
  auto* item = new wxMenuItem(&menu, wxID_ANY, wxString::FromUTF8(text));
  if (icon.IsOk()) item->SetBitmap(icon);
  menu.Append(item);
  return item;
}

inline wxBitmap stock(const wxArtID& id, int size) {
  return wxArtProvider::GetBitmap(id, wxART_MENU, wxSize(size, size));
}

inline void copy_to_clipboard(const std::string& text) {
  if (!wxTheClipboard->Open()) return;
  wxTheClipboard->SetData(new wxTextDataObject(from_utf8(text)));
  wxTheClipboard->Flush();
  wxTheClipboard->Close();
}

}  // namespace harbix::transfer::ui
