#pragma once
// The 16 x 16 icons that the transfer window's panes and its task list share: one image list,
// and the index of each key in it ("default_file", "default_folder", "partion", then file
// extensions as their icons are first needed, looked up once in the system). GUI thread.

#include <map>
#include <string>

#include <wx/imaglist.h>

namespace harbix::transfer::ui {

class PaneIcons {
 public:
  PaneIcons();
  ~PaneIcons();
  PaneIcons(const PaneIcons&) = delete;
  PaneIcons& operator=(const PaneIcons&) = delete;

  // The icon of a file name: by its extension (a local ".exe" by its whole name), the system's
  // icon for it (a local file looked up in `folder`) the first time, "default_file" without one.
  int icon_of(const std::string& name, bool local, const std::string& folder = "");
  int by_key(const std::string& key, const std::string& name, bool local, const std::string& folder);
  int operator[](const std::string& key) { return ext_map_imageId[key]; }

  wxImageList* images = nullptr;
  std::map<std::string, int> ext_map_imageId;
};

}  // namespace harbix::transfer::ui
