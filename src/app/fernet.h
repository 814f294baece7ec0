#pragma once
// The published Fernet token format (version 0x80, 64-bit time, 128-bit IV, AES-128-CBC
// with PKCS#7 padding, HMAC-SHA256, URL-safe Base64), on OpenSSL. Tokens are checked
// without any age limit. Thread-safe: a Fernet object is immutable after construction.

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace harbix::app {

class InvalidToken : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Strict URL-safe Base64 with "=" padding; throws InvalidToken on anything else.
std::string base64url_decode(std::string_view text);
std::string base64url_encode(std::string_view bytes);

class Fernet {
 public:
  // `key`: 44 characters of URL-safe Base64 for 32 bytes (16 signing, 16 encryption).
  // Throws std::invalid_argument for anything else.
  explicit Fernet(std::string_view key);

  std::string encrypt(std::string_view plain) const;
  // Deterministic form for reproducing published vectors.
  std::string encrypt_at(std::string_view plain, std::uint64_t unix_time,
                         const std::array<unsigned char, 16>& iv) const;
  // Throws InvalidToken for anything that is not a token under this key.
  std::string decrypt(std::string_view token) const;

  // 32 fresh random bytes as a key text.
  static std::string generate_key();

 private:
  std::array<unsigned char, 16> signing_{};
  std::array<unsigned char, 16> encryption_{};
};

}  // namespace harbix::app
