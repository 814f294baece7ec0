#pragma once
// A private key posted with a login: type detection from its PEM header and parsing with
// the messages the login reply shows. Used on the login pool's threads.

#include <libssh/libssh.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace harbix::velnor {

// A key that cannot be used; what() is the reply's text.
class KeyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class KeyType { rsa, dss, ecdsa, ed25519 };

inline constexpr std::size_t kMaxKeyLength = 16384;

// The key type named by the first PEM private-key begin line of four words
// ("-----BEGIN RSA PRIVATE KEY-----"); nullopt when there is none or the type is unknown.
std::optional<KeyType> detect_key_type(std::string_view text);

struct KeyDeleter {
  void operator()(ssh_key key) const { ssh_key_free(key); }
};
using KeyHandle = std::unique_ptr<std::remove_pointer_t<ssh_key>, KeyDeleter>;

// Parses `text` (an uploaded file's content or a text field) with the optional passphrase.
// Throws KeyError with "Invalid key length.", "Invalid key <filename>.", "Need a passphrase
// to decrypt the key." or "Invalid key" (plus a hint that the passphrase may be wrong).
KeyHandle parse_private_key(std::string_view text, std::string_view passphrase, std::string_view filename);

}  // namespace harbix::velnor
