#include "velnor/private_key.h"

#include <array>
#include <sstream>
#include <vector>

#include "app/logging.h"

namespace harbix::velnor {
namespace {

std::vector<std::string> words(std::string_view line) {
  std::vector<std::string> out;
  std::istringstream in{std::string(line)};
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::optional<KeyType> type_of_word(std::string_view w) {
  if (w == "RSA") return KeyType::rsa;
  if (w == "DSA") return KeyType::dss;
  if (w == "EC") return KeyType::ecdsa;
  if (w == "OPENSSH") return KeyType::ed25519;
  return std::nullopt;
}

bool is_begin_line(const std::vector<std::string>& w) {
  return w.size() == 4 && w[0] == "-----BEGIN" && w[2] == "PRIVATE" && w[3] == "KEY-----";
}

// libssh asks for the passphrase through this callback only when the key is encrypted.
struct PassphraseProbe {
  bool asked = false;
};
int probe_auth(const char*, char*, size_t, int, int, void* userdata) {
  static_cast<PassphraseProbe*>(userdata)->asked = true;
  return SSH_ERROR;
}

bool type_matches(ssh_key key, KeyType want) {
  switch (ssh_key_type(key)) {
    case SSH_KEYTYPE_RSA:
      return want == KeyType::rsa;
    case SSH_KEYTYPE_DSS:
      return want == KeyType::dss;
    case SSH_KEYTYPE_ECDSA_P256:
    case SSH_KEYTYPE_ECDSA_P384:
    case SSH_KEYTYPE_ECDSA_P521:
      return want == KeyType::ecdsa;
    case SSH_KEYTYPE_ED25519:
      return want == KeyType::ed25519;
    default:
      return false;
  }
}

}  // namespace

std::optional<KeyType> detect_key_type(std::string_view text) {
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) {
    auto w = words(line);
    if (is_begin_line(w)) return type_of_word(w[1]);
  }
  return std::nullopt;
}

KeyHandle parse_private_key(std::string_view text, std::string_view passphrase, std::string_view filename) {
  if (text.size() > kMaxKeyLength) throw KeyError("Invalid key length.");
  // The key starts at its begin line; anything before it is ignored.
  std::size_t start = std::string_view::npos;
  std::optional<KeyType> type;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    auto w = words(line);
    if (is_begin_line(w)) {
      type = type_of_word(w[1]);
      if (type) start = pos;
      break;
    }
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  if (start == std::string_view::npos) throw KeyError("Invalid key " + std::string(filename) + ".");

  std::string pem(text.substr(start));
  std::string pass(passphrase);
  // The OPENSSH container holds any key type; libssh reads the type from it, so the
  // fallback to the other types costs nothing extra here.
  std::array<KeyType, 4> order{*type, KeyType::rsa, KeyType::ecdsa, KeyType::dss};
  std::size_t tries = *type == KeyType::ed25519 ? order.size() : 1;
  std::string last_error = "unreadable key";
  PassphraseProbe probe;
  ssh_key raw = nullptr;
  int rc = ssh_pki_import_privkey_base64(pem.c_str(), pass.empty() ? nullptr : pass.c_str(), probe_auth, &probe, &raw);
  KeyHandle key(rc == SSH_OK ? raw : nullptr);
  if (!key && probe.asked && pass.empty()) throw KeyError("Need a passphrase to decrypt the key.");
  if (key) {
    for (std::size_t i = 0; i < tries; ++i)
      if (type_matches(key.get(), order[i])) return key;
    last_error = std::string("key is not of type ") + (*type == KeyType::rsa ? "RSA" : *type == KeyType::dss ? "DSA" : "EC");
  }
  app::logger("velnor")->error("private key not parsed: {}", last_error);
  if (!pass.empty()) throw KeyError("Invalid key or wrong passphrase for the key.");
  throw KeyError("Invalid key");
}

}  // namespace harbix::velnor
