#include "transfer/ui/PaneIcons.h"

#include "kit/Images.h"
#include "kit/file_icons.h"
#include "transfer/ui/pane_text.h"

namespace harbix::transfer::ui {

PaneIcons::PaneIcons() : images(new wxImageList(16, 16, true)) {
  for (const char* key : {"default_file", "default_folder", "partion"}) {
    wxBitmap b = kit::get_image(key);
    if (b.GetWidth() != 16) b = wxBitmap(b.ConvertToImage().Rescale(16, 16, wxIMAGE_QUALITY_HIGH));
    ext_map_imageId[key] = images->Add(b);
  }
}

PaneIcons::~PaneIcons() { delete images; }

int PaneIcons::icon_of(const std::string& name, bool local, const std::string& folder) {
  const auto dot = name.rfind('.');
  std::string key = dot == std::string::npos ? "" : name.substr(dot);
  if (local && key == ".exe") key = name;
  return by_key(key, name, local, folder);
}

int PaneIcons::by_key(const std::string& key, const std::string& name, bool local, const std::string& folder) {
  if (key.empty()) return ext_map_imageId["default_file"];
  if (const auto found = ext_map_imageId.find(key); found != ext_map_imageId.end()) return found->second;
  const wxIcon icon =
      local ? kit::get_windows_icon(from_utf8(name), from_utf8(folder)) : kit::get_linux_icon(from_utf8(name));
  if (!icon.IsOk()) return ext_map_imageId[key] = ext_map_imageId["default_file"];
  return ext_map_imageId[key] = images->Add(kit::icon2bitmap(icon, wxSize(16, 16)));
}

}  // namespace harbix::transfer::ui
