#pragma once
// The icon catalogue: every icon of the program, compiled in as Base64 PNG text and decoded
// into a bitmap each time one is asked for. Owners that show an icon often decode it once
// into their image list. GUI thread only (bitmaps are toolkit objects).

#include <string>
#include <string_view>
#include <vector>

#include <wx/bitmap.h>
#include <wx/gdicmn.h>

namespace harbix::kit {

class ImageEntry {
 public:
  ImageEntry(const char* key, wxSize size, const char* png_base64)
      : key_(key), size_(size), png_base64_(png_base64) {}
  const char* key() const { return key_; }
  wxSize size() const { return size_; }  // the stated size
  std::string_view png_base64() const { return png_base64_; }
  wxBitmap GetBitmap() const;  // decoded on every call
  wxImage GetImage() const;

 private:
  const char* key_;
  wxSize size_;
  const char* png_base64_;
};

class Images {
 public:
  // Throws std::out_of_range for a key that is not in the catalogue (a programming error).
  static const ImageEntry& entry(std::string_view key);
  static bool contains(std::string_view key);
  static std::vector<std::string> keys();
};

// The bitmap of the catalogue entry `name`; throws std::out_of_range for an unknown key.
wxBitmap get_image(std::string_view name);

// An image argument: a catalogue key ("" for none) or a ready bitmap.
struct BitmapSource {
  BitmapSource() = default;
  BitmapSource(const char* k) : key(k) {}            // NOLINT(google-explicit-constructor)
  BitmapSource(std::string k) : key(std::move(k)) {} // NOLINT(google-explicit-constructor)
  BitmapSource(const wxBitmap& bitmap) : ready(bitmap) {}  // NOLINT(google-explicit-constructor)
  // The bitmap; invalid when empty.
  wxBitmap bitmap() const { return ready.IsOk() || key.empty() ? ready : get_image(key); }
  std::string key;
  wxBitmap ready;
};

// The fold panel's caption icons, 16 x 16: "fold_expanded" and "fold_collapsed".
wxBitmap kit_icon(std::string_view name);

}  // namespace harbix::kit
