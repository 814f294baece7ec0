#include <windows.h>

#include "platform/local_files.h"
#include "platform/wide_win.h"

namespace harbix::platform {

std::vector<LocalDrive> local_drives() {
  std::vector<LocalDrive> drives;
  wchar_t buffer[512];
  const DWORD n = GetLogicalDriveStringsW(DWORD(std::size(buffer)), buffer);
  if (n == 0 || n > std::size(buffer)) return drives;
  // "C:\<NUL>D:\<NUL><NUL>"
  for (const wchar_t* p = buffer; *p; p += wcslen(p) + 1) {
    std::string root = from_wide(p);
    std::string label = root;
    while (!label.empty() && label.back() == '\\') label.pop_back();
    while (!label.empty() && label.front() == '\\') label.erase(label.begin());
    drives.push_back({label, root});
  }
  return drives;
}

bool is_hidden_entry(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.wstring().c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN);
}

std::string join_local(std::string_view folder, std::string_view name) { return join_local_windows(folder, name); }
std::optional<std::string> local_parent(std::string_view folder) { return local_parent_windows(folder); }

}  // namespace harbix::platform
