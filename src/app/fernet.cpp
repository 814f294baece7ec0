#include "app/fernet.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <vector>

namespace harbix::app {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::size_t kHeader = 1 + 8 + 16;  // version, time, IV
constexpr std::size_t kMac = 32;

int decode_char(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::array<unsigned char, 32> hmac_sha256(const std::array<unsigned char, 16>& key, const unsigned char* data,
                                          std::size_t size) {
  std::array<unsigned char, 32> mac{};
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data, size, mac.data(), &len) || len != 32)
    throw std::runtime_error("HMAC-SHA256 failed");
  return mac;
}

}  // namespace

std::string base64url_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  if (std::size_t rest = bytes.size() - i; rest > 0) {
    unsigned v = b(i) << 16;
    if (rest == 2) v |= b(i + 1) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string base64url_decode(std::string_view text) {
  if (text.size() % 4 != 0) throw InvalidToken("Base64 length is not a multiple of 4");
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  unsigned acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size() - pad; ++i) {
    int v = decode_char(text[i]);
    if (v < 0) throw InvalidToken("invalid Base64 character");
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // The bits left over must be zero, or the same bytes would have a second spelling.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) throw InvalidToken("non-canonical Base64");
  if (bits >= 6) throw InvalidToken("truncated Base64");
  return out;
}

Fernet::Fernet(std::string_view key) {
  std::string raw;
  try {
    raw = base64url_decode(key);
  } catch (const InvalidToken&) {
    throw std::invalid_argument("Fernet key must be 32 url-safe base64-encoded bytes");
  }
  if (raw.size() != 32) throw std::invalid_argument("Fernet key must be 32 url-safe base64-encoded bytes");
  std::copy_n(raw.begin(), 16, signing_.begin());
  std::copy_n(raw.begin() + 16, 16, encryption_.begin());
}

std::string Fernet::generate_key() {
  std::array<unsigned char, 32> raw{};
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) throw std::runtime_error("no random bytes");
  return base64url_encode(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
}

std::string Fernet::encrypt(std::string_view plain) const {
  std::array<unsigned char, 16> iv{};
  if (RAND_bytes(iv.data(), static_cast<int>(iv.size())) != 1) throw std::runtime_error("no random bytes");
  return encrypt_at(plain, static_cast<std::uint64_t>(std::time(nullptr)), iv);
}

std::string Fernet::encrypt_at(std::string_view plain, std::uint64_t unix_time,
                               const std::array<unsigned char, 16>& iv) const {
  std::vector<unsigned char> token(kHeader + plain.size() + 16 + kMac);
  token[0] = 0x80;
  for (int i = 0; i < 8; ++i) token[1 + i] = static_cast<unsigned char>(unix_time >> (56 - 8 * i));
  std::copy(iv.begin(), iv.end(), token.begin() + 9);

  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int n1 = 0, n2 = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, encryption_.data(), iv.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), token.data() + kHeader, &n1, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), token.data() + kHeader + n1, &n2) != 1)
    throw std::runtime_error("AES-128-CBC encryption failed");
  std::size_t signed_size = kHeader + static_cast<std::size_t>(n1 + n2);
  auto mac = hmac_sha256(signing_, token.data(), signed_size);
  std::copy(mac.begin(), mac.end(), token.begin() + static_cast<std::ptrdiff_t>(signed_size));
  token.resize(signed_size + kMac);
  return base64url_encode(std::string_view(reinterpret_cast<const char*>(token.data()), token.size()));
}

std::string Fernet::decrypt(std::string_view token) const {
  std::string raw = base64url_decode(token);
  if (raw.size() < kHeader + 16 + kMac || (raw.size() - kHeader - kMac) % 16 != 0)
    throw InvalidToken("token has the wrong length");
  const auto* data = reinterpret_cast<const unsigned char*>(raw.data());
  if (data[0] != 0x80) throw InvalidToken("unknown token version");
  std::size_t signed_size = raw.size() - kMac;
  auto mac = hmac_sha256(signing_, data, signed_size);
  if (CRYPTO_memcmp(mac.data(), data + signed_size, kMac) != 0) throw InvalidToken("token signature mismatch");

  std::size_t cipher_size = signed_size - kHeader;
  std::string plain(cipher_size, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int n1 = 0, n2 = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, encryption_.data(), data + 9) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out, &n1, data + kHeader, static_cast<int>(cipher_size)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out + n1, &n2) != 1)
    throw InvalidToken("token padding is invalid");
  plain.resize(static_cast<std::size_t>(n1 + n2));
  return plain;
}

}  // namespace harbix::app
