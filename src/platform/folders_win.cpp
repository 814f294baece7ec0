#include <windows.h>
#include <shlobj.h>

#include <cstdlib>
#include <system_error>

#include "platform/folders.h"
#include "platform/registry.h"

namespace harbix::platform {
namespace {

const wchar_t* const kShellFolders = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
const wchar_t* const kUserShellFolders =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

}  // namespace

std::string desktop_folder() { return read_user_registry_text(kShellFolders, L"Desktop"); }
std::string documents_folder() { return read_user_registry_text(kShellFolders, L"Personal"); }
// The Downloads entry is stored with %USERPROFILE%-style references; they are expanded.
std::string downloads_folder() {
  return read_user_registry_text(kUserShellFolders, L"{374DE290-123F-4565-9164-39C4925E467B}");
}

std::filesystem::path data_folder() {
  if (const wchar_t* dir = _wgetenv(L"HARBIX_DATA_DIR"); dir && *dir) return dir;
  PWSTR local = nullptr;
  if (SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local) != S_OK)
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "LocalAppData");
  std::filesystem::path folder = std::filesystem::path(local) / L"Harbix";
  CoTaskMemFree(local);
  return folder;
}

std::filesystem::path program_folder() {
  // A result that fills the buffer was cut short; long paths reach 32767 characters.
  for (DWORD size = MAX_PATH; size <= 65536; size *= 2) {
    std::wstring file(size, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, file.data(), size);
    if (n == 0) return {};
    if (n < size) {
      file.resize(n);
      return std::filesystem::path(file).parent_path();
    }
  }
  return {};
}

// The user's local application-data folder is readable only by that user (and the system),
// so the file inherits a private ACL there.
bool create_private_file(const std::filesystem::path& file, const std::string& bytes) {
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    if (err == ERROR_FILE_EXISTS) return false;
    throw std::system_error(static_cast<int>(err), std::system_category(), "cannot create " + file.string());
  }
  DWORD written = 0;
  BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  FlushFileBuffers(h);
  CloseHandle(h);
  if (!ok || written != bytes.size())
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "cannot write " + file.string());
  return true;
}

}  // namespace harbix::platform
