#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_dir.h"
#include "velnor/private_key.h"

namespace harbix::velnor {
namespace {

using test::TempDir;

// Real keys, made by OpenSSH's ssh-keygen in the formats it writes.
class Keys : public ::testing::Test {
 protected:
  static std::string make(const std::string& name, const std::string& args, const std::string& passphrase = "") {
    std::string file = (dir().path() / name).string();
    std::string cmd = "ssh-keygen -q " + args + " -N '" + passphrase + "' -C test -f " + file + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("ssh-keygen failed: " + cmd);
    return test::read_file(file);
  }
  static TempDir& dir() {
    static TempDir d;
    return d;
  }
  static std::string message(const std::string& text, const std::string& pass = "", const std::string& file = "id") {
    try {
      parse_private_key(text, pass, file);
      return "<parsed>";
    } catch (const KeyError& e) {
      return e.what();
    }
  }
};

TEST_F(Keys, TypeComesFromTheBeginLine) {
  struct Case {
    const char* text;
    std::optional<KeyType> type;
  } cases[] = {
      {"-----BEGIN RSA PRIVATE KEY-----\nx", KeyType::rsa},
      {"-----BEGIN DSA PRIVATE KEY-----\nx", KeyType::dss},
      {"-----BEGIN EC PRIVATE KEY-----\nx", KeyType::ecdsa},
      {"-----BEGIN OPENSSH PRIVATE KEY-----\nx", KeyType::ed25519},
      {"junk\n-----BEGIN EC PRIVATE KEY-----\nx", KeyType::ecdsa},
      {"-----BEGIN PRIVATE KEY-----\nx", std::nullopt},
      {"-----BEGIN ENCRYPTED PRIVATE KEY-----\nx", std::nullopt},
      {"-----BEGIN FOO PRIVATE KEY-----\nx", std::nullopt},
      {"-----BEGIN RSA PUBLIC KEY-----\nx", std::nullopt},
      {"ssh-ed25519 AAAA test", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_key_type(c.text), c.type) << c.text;
}

TEST_F(Keys, ParsesEveryFormatOpenSshWrites) {
  struct Case {
    std::string text;
    int type;
  } cases[] = {
      {make("ed", "-t ed25519"), SSH_KEYTYPE_ED25519},
      {make("rsa_pem", "-t rsa -b 2048 -m PEM"), SSH_KEYTYPE_RSA},
      {make("ec_pem", "-t ecdsa -b 256 -m PEM"), SSH_KEYTYPE_ECDSA_P256},
      {make("rsa_openssh", "-t rsa -b 2048"), SSH_KEYTYPE_RSA},      // OPENSSH container, RSA inside
      {make("ec_openssh", "-t ecdsa -b 384"), SSH_KEYTYPE_ECDSA_P384},  // OPENSSH container, ECDSA inside
      {"pasted above the key\n" + make("ed2", "-t ed25519"), SSH_KEYTYPE_ED25519},
  };
  for (const auto& c : cases) {
    KeyHandle key = parse_private_key(c.text, "", "id");
    ASSERT_TRUE(key);
    EXPECT_EQ(ssh_key_type(key.get()), c.type);
  }
  KeyHandle enc = parse_private_key(make("enc_ok", "-t ed25519", "s3cret"), "s3cret", "id");
  EXPECT_TRUE(enc);
}

TEST_F(Keys, EachFailureHasItsMessage) {
  std::string encrypted = make("enc", "-t rsa -b 2048 -m PEM", "s3cret");
  std::string encrypted_openssh = make("enc2", "-t ed25519", "s3cret");
  std::string pkcs8 = make("p8", "-t rsa -b 2048 -m PKCS8");
  struct Case {
    std::string text, pass, file, message;
  } cases[] = {
      {std::string(16385, 'a'), "", "big", "Invalid key length."},
      {"no key here", "", "notes.txt", "Invalid key notes.txt."},
      {pkcs8, "", "id_p8", "Invalid key id_p8."},
      {"-----BEGIN FOO PRIVATE KEY-----\nAAAA\n-----END FOO PRIVATE KEY-----\n", "", "foo", "Invalid key foo."},
      {encrypted, "", "id", "Need a passphrase to decrypt the key."},
      {encrypted_openssh, "", "id", "Need a passphrase to decrypt the key."},
      {encrypted, "wrong", "id", "Invalid key or wrong passphrase for the key."},
      {"-----BEGIN RSA PRIVATE KEY-----\nbm90IGEga2V5\n-----END RSA PRIVATE KEY-----\n", "", "id", "Invalid key"},
  };
  for (const auto& c : cases) EXPECT_EQ(message(c.text, c.pass, c.file), c.message) << c.file;
  // The message never repeats the passphrase.
  EXPECT_EQ(message(encrypted_openssh, "hunter2").find("hunter2"), std::string::npos);
}

}  // namespace
}  // namespace harbix::velnor
