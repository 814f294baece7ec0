#include "kit/Images.h"

#include <map>
#include <stdexcept>

#include <wx/base64.h>
#include <wx/image.h>
#include <wx/mstream.h>

#include "kit/image_data.h"

namespace harbix::kit {
namespace {

using Table = std::map<std::string, ImageEntry, std::less<>>;

Table make_table(const std::vector<image_data::Entry>& entries) {
  Table table;
  for (const auto& e : entries) table.emplace(e.key, ImageEntry(e.key, wxSize(e.width, e.height), e.png_base64));
  return table;
}

const Table& catalogue() {
  static const Table table = make_table(image_data::catalogue());
  return table;
}

wxImage decode(std::string_view base64) {
  static const bool handler = [] {
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    return true;
  }();
  (void)handler;
  wxMemoryBuffer png = wxBase64Decode(base64.data(), base64.size());
  wxMemoryInputStream in(png.GetData(), png.GetDataLen());
  return wxImage(in, wxBITMAP_TYPE_PNG);
}

}  // namespace

wxImage ImageEntry::GetImage() const { return decode(png_base64_); }
wxBitmap ImageEntry::GetBitmap() const { return wxBitmap(GetImage()); }

const ImageEntry& Images::entry(std::string_view key) {
  auto it = catalogue().find(key);
  if (it == catalogue().end()) throw std::out_of_range("no icon '" + std::string(key) + "' in the catalogue");
  return it->second;
}

bool Images::contains(std::string_view key) { return catalogue().find(key) != catalogue().end(); }

std::vector<std::string> Images::keys() {
  std::vector<std::string> keys;
  for (const auto& [key, entry] : catalogue()) keys.push_back(key);
  return keys;
}

wxBitmap get_image(std::string_view name) { return Images::entry(name).GetBitmap(); }

wxBitmap kit_icon(std::string_view name) {
  static const Table table = make_table(image_data::kit_icons());
  auto it = table.find(name);
  if (it == table.end()) throw std::out_of_range("no kit icon '" + std::string(name) + "'");
  return it->second.GetBitmap();
}

}  // namespace harbix::kit
