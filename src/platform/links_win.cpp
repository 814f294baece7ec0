#include <windows.h>

#include <memory>
#include <string>

#include "platform/links.h"

namespace harbix::platform {

namespace fs = std::filesystem;

namespace {

struct HandleClose {
  void operator()(HANDLE h) const {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, HandleClose>;

// Folders open only with backup semantics; sharing everything keeps us from getting in the
// way of the programs that use the file meanwhile.
Handle open_for_attributes(const fs::path& path, DWORD flags) {
  HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  return Handle(h == INVALID_HANDLE_VALUE ? nullptr : h);
}

// Bit 29 of a reparse tag: the reparse point names another file or folder (symbolic links,
// junctions and the like), as opposed to storing this one elsewhere (cloud files, dedup).
constexpr DWORD kNameSurrogate = 0x20000000;

}  // namespace

bool is_link(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  auto h = open_for_attributes(path, FILE_FLAG_OPEN_REPARSE_POINT);
  FILE_ATTRIBUTE_TAG_INFO info{};
  // A reparse point that cannot be looked into counts as a link: it is then not followed.
  if (!h || !GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &info, sizeof info)) return true;
  return (info.ReparseTag & kNameSurrogate) != 0;
}

std::optional<fs::path> final_path(const fs::path& path) {
  auto h = open_for_attributes(path, 0);
  if (!h) return std::nullopt;
  std::wstring text(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(h.get(), text.data(), static_cast<DWORD>(text.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::nullopt;
    if (n < text.size()) {
      text.resize(n);
      break;
    }
    text.resize(n + 1);
  }
  // "\\?\C:\a" and "\\?\UNC\server\share\a" as the paths the rest of the program uses.
  if (text.rfind(LR"(\\?\UNC\)", 0) == 0)
    text = LR"(\\)" + text.substr(8);
  else if (text.rfind(LR"(\\?\)", 0) == 0)
    text = text.substr(4);
  return fs::path(text);
}

std::optional<std::string> file_identity(const std::filesystem::path& path) {
  HANDLE h = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = ::GetFileInformationByHandle(h, &info) != 0;
  ::CloseHandle(h);
  if (!ok) return std::nullopt;
  return std::to_string(info.dwVolumeSerialNumber) + ":" +
         std::to_string((static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
}

}  // namespace harbix::platform
