#include <windows.h>

#include <system_error>
#include <vector>

#include "platform/registry.h"
#include "platform/wide_win.h"

namespace harbix::platform {
namespace {

std::wstring expand(const std::wstring& text) {
  DWORD n = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
  if (n == 0) return text;
  std::wstring out(n, L'\0');
  ExpandEnvironmentStringsW(text.c_str(), out.data(), n);
  out.resize(n - 1);
  return out;
}

}  // namespace

bool user_registry_key_exists(const std::wstring& key_path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key_path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

void create_user_registry_dword(const std::wstring& key_path, const std::wstring& value_name,
                                std::uint32_t value) {
  HKEY key = nullptr;
  LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, key_path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) throw std::system_error(rc, std::system_category(), "RegCreateKeyEx");
  DWORD dword = value;
  rc = RegSetValueExW(key, value_name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dword), sizeof dword);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) throw std::system_error(rc, std::system_category(), "RegSetValueEx");
}

std::string read_user_registry_text(const std::wstring& key_path, const std::wstring& value_name) {
  DWORD size = 0;
  LSTATUS rc = RegGetValueW(HKEY_CURRENT_USER, key_path.c_str(), value_name.c_str(),
                            RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, nullptr, &size);
  if (rc != ERROR_SUCCESS) throw std::system_error(rc, std::system_category(), "RegGetValue");
  std::vector<wchar_t> buf(size / sizeof(wchar_t) + 1, L'\0');
  rc = RegGetValueW(HKEY_CURRENT_USER, key_path.c_str(), value_name.c_str(),
                    RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, buf.data(), &size);
  if (rc != ERROR_SUCCESS) throw std::system_error(rc, std::system_category(), "RegGetValue");
  return from_wide(expand(std::wstring(buf.data())));
}

}  // namespace harbix::platform
