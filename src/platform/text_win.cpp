#include <windows.h>

#include "platform/text.h"

namespace harbix::platform {
namespace {

std::string convert(std::string_view text, UINT from, UINT to) {
  if (text.empty()) return {};
  int wn = MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(wn), L'\0');
  MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), wide.data(), wn);
  int n = WideCharToMultiByte(to, 0, wide.data(), wn, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(to, 0, wide.data(), wn, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

std::string native_to_utf8(std::string_view text) { return convert(text, CP_ACP, CP_UTF8); }
std::string utf8_to_native(std::string_view text) { return convert(text, CP_UTF8, CP_ACP); }

std::optional<std::string> gbk_to_utf8(std::string_view bytes) {
  if (bytes.empty()) return std::string();
  int wn = MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (wn <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(wn), L'\0');
  MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), wide.data(), wn);
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wn, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), wn, out.data(), n, nullptr, nullptr);
  return out;
}

std::string utf8_to_gbk(std::string_view text) {
  if (text.empty()) return {};
  int wide_len = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(wide_len), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), wide_len);
  int len = WideCharToMultiByte(936, 0, wide.data(), wide_len, nullptr, 0, "?", nullptr);
  std::string out(static_cast<std::size_t>(len), '\0');
  WideCharToMultiByte(936, 0, wide.data(), wide_len, out.data(), len, "?", nullptr);
  return out;
}

}  // namespace harbix::platform
