#include "kit/file_icons.h"

#include <memory>

#include <wx/filename.h>
#include <wx/iconloc.h>
#include <wx/log.h>
#include <wx/mimetype.h>

namespace harbix::kit {
namespace {

wxString extension_of(const wxString& file_name) { return wxFileName(file_name).GetExt(); }

wxIcon icon_at(const wxIconLocation& location) {
  if (!location.IsOk()) return {};
  wxIcon icon(location);
  return icon.IsOk() ? icon : wxIcon();
}

wxIcon type_icon(wxFileType* type) {
  wxIconLocation location;
  if (type && type->GetIcon(&location)) return icon_at(location);
  return {};
}

#ifdef __WXMSW__
// The icon stored in the file itself (an executable or an icon file).
wxIcon own_icon(const wxString& path) { return icon_at(wxIconLocation(path)); }

// The icon of the program that the type's "open" command starts.
wxIcon program_icon(wxFileType* type, const wxString& file_name) {
  wxString command = type->GetOpenCommand(file_name);
  if (command.empty()) return {};
  command = command.BeforeLast(' ');  // drop the file argument
  command.Replace("\"", "");
  int options = command.Find(" -");
  if (options != wxNOT_FOUND) command = command.Left(options);
  return own_icon(command);
}
#endif

}  // namespace

wxIcon get_windows_icon(const wxString& file_name, const wxString& folder) {
  wxLogNull quiet;
  const wxString ext = extension_of(file_name);
  if (ext.empty()) return {};
  std::unique_ptr<wxFileType> type(wxTheMimeTypesManager->GetFileTypeFromExtension(ext));
#ifdef __WXMSW__
  const wxString path = folder + "\\" + file_name;
  if (!type) return own_icon(path);
  wxIcon icon = type_icon(type.get());
  if (icon.IsOk()) return icon;
  icon = own_icon(path);
  return icon.IsOk() ? icon : program_icon(type.get(), file_name);
#else
  (void)folder;  // only Windows files carry their own icons
  return type ? type_icon(type.get()) : wxIcon();
#endif
}

wxIcon get_linux_icon(const wxString& file_name) {
  wxLogNull quiet;
  const wxString ext = extension_of(file_name);
  if (ext.empty()) return {};
  std::unique_ptr<wxFileType> type(wxTheMimeTypesManager->GetFileTypeFromExtension(ext));
  return type ? type_icon(type.get()) : wxIcon();
}

wxBitmap scale_bitmap(const wxBitmap& bitmap, int width, int height) {
  return wxBitmap(bitmap.ConvertToImage().Rescale(width, height, wxIMAGE_QUALITY_HIGH));
}

wxBitmap icon2bitmap(const wxIcon& icon, std::optional<wxSize> size) {
  wxBitmap bitmap;
  bitmap.CopyFromIcon(icon);
  if (size && bitmap.IsOk()) return scale_bitmap(bitmap, size->x, size->y);
  return bitmap;
}

}  // namespace harbix::kit
