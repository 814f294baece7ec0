#include "platform/file.h"

#include <cerrno>

#include <windows.h>

#include <algorithm>

#include "platform/wide_win.h"

namespace harbix::platform {
namespace {

[[noreturn]] void fail(const char* what, const std::string& path) {
  DWORD code = GetLastError();
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = text ? from_wide(text) : "error " + std::to_string(code);
  if (text) LocalFree(text);
  throw FileError(std::string(what) + " " + path + ": " + message);
}

HANDLE h(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

OVERLAPPED at(std::uint64_t offset) {
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(offset & 0xffffffffu);
  o.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return o;
}

}  // namespace

File::File(const std::string& path, Mode mode) : path_(path) {
  HANDLE file = CreateFileW(to_wide(path).c_str(), mode == Mode::read ? GENERIC_READ : GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, mode == Mode::read ? OPEN_EXISTING : OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail("Could not open", path);
  handle_ = reinterpret_cast<std::intptr_t>(file);
}

File::~File() { CloseHandle(h(handle_)); }

std::uint64_t File::size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h(handle_), &size)) fail("Could not read the size of", path_);
  return static_cast<std::uint64_t>(size.QuadPart);
}

void File::truncate(std::uint64_t size) {
  FILE_END_OF_FILE_INFO info{};
  info.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFileInformationByHandle(h(handle_), FileEndOfFileInfo, &info, sizeof info)) fail("Could not cut", path_);
}

void File::write_at(std::string_view data, std::uint64_t offset) {
  while (!data.empty()) {
    OVERLAPPED o = at(offset);
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    if (!WriteFile(h(handle_), data.data(), want, &n, &o) || n == 0) fail("Could not write", path_);
    data.remove_prefix(n);
    offset += n;
  }
}

std::size_t File::read_at(char* out, std::size_t len, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < len) {
    OVERLAPPED o = at(offset + done);
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(len - done, 1u << 30));
    if (!ReadFile(h(handle_), out + done, want, &n, &o)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      fail("Could not read", path_);
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

std::int64_t send_file_part(int, int, std::uint64_t&, std::size_t) {
  errno = ENOSYS;
  return -1;
}

SocketToFile::SocketToFile() = default;
SocketToFile::~SocketToFile() = default;
SocketToFile::Moved SocketToFile::move(int, int, std::uint64_t&, std::size_t) {
  errno = ENOSYS;
  return {-1, false};
}

}  // namespace harbix::platform
