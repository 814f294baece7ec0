#include "remote/save.h"

#include <openssl/evp.h>

#include <fstream>
#include <system_error>

#include "app/utils.h"

namespace harbix::remote {
namespace {

constexpr std::size_t kMaxName = 96;  // bytes of the remote name kept in the copy's name
constexpr std::size_t kMaxExtension = 16;

std::string_view last_component(std::string_view path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// 12 hex digits of SHA-256: remote names are chosen by whoever writes on the host, so a hash
// they could steer into a collision would let one file's copy overwrite another's.
std::string short_hash(std::string_view origin, std::string_view remote_path) {
  std::string key(origin);
  key += '\n';
  key += remote_path;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(key.data(), key.size(), digest, &size, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < 6 && i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

// The start of `text` in at most `max` bytes, cut at a character boundary of its UTF-8.
std::string utf8_prefix(std::string_view text, std::size_t max) {
  if (text.size() <= max) return std::string(text);
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

// The remote name as one local file name part: what Windows refuses or reads as a separator,
// a drive or a device becomes "_", and trailing dots and blanks (which Windows drops) too.
std::string safe_name(std::string_view remote_name) {
  std::string name = app::repair_utf8(remote_name);
  for (char& c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) c = '_';
  }
  for (std::size_t i = name.size(); i > 0 && (name[i - 1] == '.' || name[i - 1] == ' '); --i) name[i - 1] = '_';
  if (name.size() > kMaxName) {
    const std::size_t dot = name.rfind('.');
    const std::string extension =
        dot != std::string::npos && name.size() - dot <= kMaxExtension ? name.substr(dot) : std::string();
    name = utf8_prefix(name, kMaxName - extension.size()) + extension;
  }
  return name;
}

}  // namespace

std::filesystem::path temp_copy_path(std::string_view origin, std::string_view remote_path,
                                     const std::filesystem::path& tmp_folder) {
  const std::string_view name = last_component(remote_path);
  if (name.empty() || name == "." || name == "..") return {};
  return tmp_folder / std::filesystem::u8path(short_hash(origin, remote_path) + "-" + safe_name(name));
}

SaveResult save_remote_copy(std::string_view text, std::string_view origin, const std::string& remote_path,
                            const Uploader& upload, const std::filesystem::path& tmp_folder) {
  SaveResult result;
  result.temp_file = temp_copy_path(origin, remote_path, tmp_folder);
  if (result.temp_file.empty()) {
    result.error = "not a file path: " + remote_path;
    return result;
  }
  std::error_code ec;
  std::filesystem::create_directories(tmp_folder, ec);
  {
    std::ofstream out(result.temp_file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) {
      result.error = "cannot write " + result.temp_file.string();
      return result;
    }
  }
  try {
    upload(result.temp_file, remote_path);
  } catch (const std::exception& e) {
    result.error = e.what();
    return result;
  }
  std::filesystem::remove(result.temp_file, ec);
  result.ok = true;
  return result;
}

std::string save_failure_message(const SaveResult& result) {
  return "upload faild: " + result.error + ". 临时文件存放在" + result.temp_file.string();
}

int lexer_for_path(std::string_view remote_path) {
  std::string_view name = last_component(remote_path);
  if (ends_with(name, ".py")) return 3;
  if (ends_with(name, ".html") || ends_with(name, ".htm") || ends_with(name, ".xml")) return 2;
  return 1;
}

}  // namespace harbix::remote
