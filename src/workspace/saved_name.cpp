#include "workspace/saved_name.h"

#include <array>
#include <fstream>
#include <random>
#include <system_error>

#include "app/text.h"

namespace harbix::workspace {

namespace fs = std::filesystem;

namespace {

bool is_device_name(std::string_view name) {
  // Windows treats these as devices whatever follows after a dot ("nul.txt" too).
  std::string base = app::to_lower(name.substr(0, name.find('.')));
  static constexpr std::array<std::string_view, 4> plain = {"con", "prn", "aux", "nul"};
  for (auto d : plain)
    if (base == d) return true;
  return base.size() == 4 && (base.starts_with("com") || base.starts_with("lpt")) && base[3] >= '1' && base[3] <= '9';
}

fs::path temporary_beside(const fs::path& file) {
  std::random_device rd;
  return file.parent_path() / utf8_path("." + path_utf8(file.filename()) + ".tmp" + std::to_string(rd()));
}

void write_bytes(const fs::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) throw std::system_error(errno, std::generic_category(), "cannot write " + path_utf8(file));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::system_error(errno, std::generic_category(), "cannot write " + path_utf8(file));
}

}  // namespace

std::optional<std::string> saved_name_problem(std::string_view name) {
  if (name.empty()) return std::string(kNameEmpty);
  if (name.find("..") != std::string_view::npos) return std::string(kNameUnsafe);
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return std::string(kNameUnsafe);
    if (std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos)
      return std::string(kNameUnsafe);
  }
  if (name.front() == '.' || name.back() == ' ' || name.back() == '.' || is_device_name(name))
    return std::string(kNameUnsafe);
  return std::nullopt;
}

void write_file_replacing(const fs::path& file, std::string_view bytes) {
  fs::path tmp = temporary_beside(file);
  try {
    write_bytes(tmp, bytes);
    fs::rename(tmp, file);
  } catch (...) {
    std::error_code ec;
    fs::remove(tmp, ec);
    throw;
  }
}

bool write_file_new(const fs::path& file, std::string_view bytes) {
  fs::path tmp = temporary_beside(file);
  std::error_code ec;
  try {
    write_bytes(tmp, bytes);
    // A hard link fails when the name is taken, where a rename would silently replace it.
    fs::create_hard_link(tmp, file, ec);
    if (ec == std::errc::operation_not_supported || ec == std::errc::function_not_supported) {
      // A file system without hard links: the check and the rename are two steps there.
      ec = fs::exists(file) ? std::make_error_code(std::errc::file_exists) : std::error_code();
      if (!ec) fs::rename(tmp, file);
    }
  } catch (...) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    throw;
  }
  std::error_code ignored;
  fs::remove(tmp, ignored);
  if (ec == std::errc::file_exists) return false;
  if (ec) throw std::system_error(ec, "cannot write " + path_utf8(file));
  return true;
}

}  // namespace harbix::workspace
