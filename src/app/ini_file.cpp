#include "app/ini_file.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "app/text.h"
#include "app/utils.h"
#include "platform/text.h"

namespace harbix::app {

void IniFile::parse(std::string_view text) {
  sections_.clear();
  read_failed_ = false;
  std::string utf8 = platform::native_to_utf8(text);
  if (utf8.rfind("\xEF\xBB\xBF", 0) == 0) utf8.erase(0, 3);
  std::istringstream in(utf8);
  std::string raw;
  Section* current = nullptr;
  while (std::getline(in, raw)) {
    std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      std::string name(line.substr(1, line.size() - 2));
      current = find_section(name);
      if (!current) current = &sections_.emplace_back(name, Section{}).second;
      continue;
    }
    if (!current) continue;
    std::size_t eq = line.find_first_of("=:");
    std::string key = to_lower(trim(line.substr(0, eq)));
    std::string value = eq == std::string_view::npos ? std::string() : std::string(trim(line.substr(eq + 1)));
    if (key.empty()) continue;
    auto it = std::find_if(current->begin(), current->end(), [&](const auto& kv) { return kv.first == key; });
    if (it != current->end())
      it->second = std::move(value);
    else
      current->emplace_back(std::move(key), std::move(value));
  }
}

void IniFile::read(const std::filesystem::path& file) {
  sections_.clear();
  std::error_code ec;
  if (!std::filesystem::exists(file, ec) && !ec) {
    read_failed_ = false;
    return;
  }
  std::string text;
  try {
    text = read_file_bytes(file);
  } catch (...) {
    read_failed_ = true;
    throw;
  }
  parse(text);
}

std::string IniFile::to_text() const {
  std::string out;
  for (const auto& [name, keys] : sections_) {
    out += "[" + name + "]\n";
    for (const auto& [key, value] : keys) out += key + " = " + value + "\n";
    out += "\n";
  }
  return platform::utf8_to_native(out);
}

void IniFile::write(const std::filesystem::path& file) const {
  if (read_failed_) throw std::runtime_error(file.string() + " is left as it is: it could not be read");
  std::filesystem::path tmp = file;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) throw std::system_error(errno, std::generic_category(), "cannot write " + tmp.string());
    std::string text = to_text();
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) throw std::system_error(errno, std::generic_category(), "cannot write " + tmp.string());
  }
  std::error_code ec;
  std::filesystem::rename(tmp, file, ec);
  if (ec) {
    std::filesystem::remove(tmp);
    throw std::system_error(ec, "cannot replace " + file.string());
  }
}

bool IniFile::has_section(std::string_view section) const { return find_section(section) != nullptr; }

std::optional<std::string> IniFile::get(std::string_view section, std::string_view key) const {
  const Section* s = find_section(section);
  if (!s) return std::nullopt;
  std::string k = to_lower(key);
  for (const auto& [name, value] : *s)
    if (name == k) return value;
  return std::nullopt;
}

void IniFile::set(std::string_view section, std::string_view key, std::string_view value) {
  Section* s = find_section(section);
  if (!s) s = &sections_.emplace_back(std::string(section), Section{}).second;
  std::string k = to_lower(key);
  for (auto& [name, v] : *s)
    if (name == k) {
      v = value;
      return;
    }
  s->emplace_back(std::move(k), std::string(value));
}

bool IniFile::remove(std::string_view section, std::string_view key) {
  Section* s = find_section(section);
  if (!s) return false;
  std::string k = to_lower(key);
  auto it = std::find_if(s->begin(), s->end(), [&](const auto& kv) { return kv.first == k; });
  if (it == s->end()) return false;
  s->erase(it);
  return true;
}

IniFile::Section* IniFile::find_section(std::string_view name) {
  for (auto& [n, keys] : sections_)
    if (n == name) return &keys;
  return nullptr;
}

const IniFile::Section* IniFile::find_section(std::string_view name) const {
  for (const auto& [n, keys] : sections_)
    if (n == name) return &keys;
  return nullptr;
}

}  // namespace harbix::app
