#pragma once
// File-type icons for the file lists, and high-quality bitmap rescaling. The icons come from
// the system's file-type registry through the toolkit (the Windows registry on Windows, the
// MIME database elsewhere). Every problem gives "nothing" (an invalid icon); callers then
// use their default file icon. GUI thread only.

#include <optional>

#include <wx/bitmap.h>
#include <wx/icon.h>
#include <wx/string.h>

namespace harbix::kit {

// The icon for a local file `file_name` in `folder`, or an invalid icon.
wxIcon get_windows_icon(const wxString& file_name, const wxString& folder);
// The icon registered on this computer for the extension of a remote file's name, or an invalid icon.
wxIcon get_linux_icon(const wxString& file_name);
// A bitmap copy of the icon, rescaled with high quality to `size` when one is given.
wxBitmap icon2bitmap(const wxIcon& icon, std::optional<wxSize> size = std::nullopt);
wxBitmap scale_bitmap(const wxBitmap& bitmap, int width, int height);

}  // namespace harbix::kit
