#include "app/credentials.h"

#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "app/fernet.h"
#include "app/logging.h"
#include "platform/folders.h"

namespace harbix::app {
namespace {

std::mutex key_mutex;
std::optional<Fernet> cached_key;

std::string read_key_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the key file " + file.string());
  std::ostringstream text;
  text << in.rdbuf();
  std::string key = text.str();
  while (!key.empty() && (key.back() == '\n' || key.back() == '\r' || key.back() == ' ')) key.pop_back();
  return key;
}

const Fernet& key_locked() {
  if (cached_key) return *cached_key;
  std::filesystem::path file = installation_key_file();
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    std::filesystem::create_directories(file.parent_path(), ec);
    // Losing a race with another process is fine: its key is then the one read below.
    platform::create_private_file(file, Fernet::generate_key() + "\n");
  }
  std::string key = read_key_file(file);
  try {
    cached_key.emplace(key);
  } catch (const std::invalid_argument&) {
    throw std::runtime_error("the key file " + file.string() + " does not hold a Fernet key");
  }
  return *cached_key;
}

Fernet key() {
  std::lock_guard lock(key_mutex);
  return key_locked();
}

}  // namespace

std::filesystem::path installation_key_file() { return platform::data_folder() / "fernet.key"; }

std::string installation_key() {
  std::filesystem::path file = installation_key_file();
  key();
  return read_key_file(file);
}

std::string encrypt_message(std::string_view text) { return key().encrypt(text); }

std::string decrypt_message(std::string_view token) { return key().decrypt(token); }

std::string read_credential(std::string_view stored) {
  if (stored.empty()) return {};
  try {
    return decrypt_message(stored);
  } catch (const InvalidToken&) {
    return std::string(stored);
  }
}

std::string read_credential(std::string_view stored, std::string_view setting) {
  if (stored.empty()) return {};
  try {
    return decrypt_message(stored);
  } catch (const InvalidToken&) {
    if (looks_like_token(stored))
      logger()->error(
          "{}: the stored token does not open with this installation's key (copied from another "
          "installation?); it is used as typed text",
          setting);
    return std::string(stored);
  }
}

bool looks_like_token(std::string_view text) {
  // version, time stamp, initialisation vector and signature around the cipher blocks
  constexpr std::size_t kFrame = 1 + 8 + 16 + 32, kBlock = 16;
  try {
    const std::string bytes = base64url_decode(text);
    return bytes.size() >= kFrame + kBlock && (bytes.size() - kFrame) % kBlock == 0 &&
           static_cast<unsigned char>(bytes[0]) == 0x80;
  } catch (const InvalidToken&) {
    return false;
  }
}

void reset_installation_key_cache() {
  std::lock_guard lock(key_mutex);
  cached_key.reset();
}

}  // namespace harbix::app
