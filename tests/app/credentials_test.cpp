#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/credentials.h"
#include "app/fernet.h"
#include "support/temp_dir.h"

namespace harbix::app {
namespace {

nlohmann::json load_vectors(const std::string& name) {
  std::ifstream in(std::string(HARBIX_TESTDATA_DIR) + "/fernet/" + name);
  EXPECT_TRUE(in) << "missing test data " << name;
  return nlohmann::json::parse(in);
}

// "1985-10-26T01:20:00-07:00" as Unix time.
std::uint64_t parse_rfc3339(const std::string& text) {
  std::tm tm{};
  int off_h = 0, off_m = 0;
  char sign = '+';
  std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d%c%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
              &tm.tm_sec, &sign, &off_h, &off_m);
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  long offset = (off_h * 3600L + off_m * 60L) * (sign == '-' ? -1 : 1);
  return static_cast<std::uint64_t>(timegm(&tm) - offset);
}

class CredentialTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_installation_key_cache(); }
  void TearDown() override { reset_installation_key_cache(); }
  test::TempDir data_;
  test::ScopedEnv env_{"HARBIX_DATA_DIR", data_.path().string()};
};

TEST(FernetVectors, GeneratorVectorReproducesItsToken) {
  for (const auto& v : load_vectors("generate.json")) {
    std::array<unsigned char, 16> iv{};
    for (std::size_t i = 0; i < 16; ++i) iv[i] = v["iv"][i].get<unsigned char>();
    Fernet f(v["secret"].get<std::string>());
    EXPECT_EQ(f.encrypt_at(v["src"].get<std::string>(), parse_rfc3339(v["now"]), iv), v["token"].get<std::string>());
  }
}

TEST(FernetVectors, VerifyVectorDecrypts) {
  for (const auto& v : load_vectors("verify.json"))
    EXPECT_EQ(Fernet(v["secret"].get<std::string>()).decrypt(v["token"].get<std::string>()), v["src"]);
}

TEST(FernetVectors, EveryInvalidVectorIsRefused) {
  auto vectors = load_vectors("invalid.json");
  ASSERT_FALSE(vectors.empty());
  for (const auto& v : vectors)
    EXPECT_THROW(Fernet(v["secret"].get<std::string>()).decrypt(v["token"].get<std::string>()), InvalidToken)
        << v["desc"];
}

TEST(FernetKeys, MalformedKeysAreRejected) {
  for (const char* key : {"", "short", "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4", "cw/0x689RpI+jtRR7oE8h/eQsKImvJapLeSbXpwF4e4="})
    EXPECT_THROW(Fernet{key}, std::invalid_argument) << key;
}

TEST_F(CredentialTest, InvalidVectorsAreReadAsPlainCredentials) {
  for (const auto& v : load_vectors("invalid.json")) {
    std::string token = v["token"];
    EXPECT_EQ(read_credential(token), token) << v["desc"];
  }
  EXPECT_EQ(read_credential(""), "");
  EXPECT_EQ(read_credential("typed-in-plain"), "typed-in-plain");
}

TEST_F(CredentialTest, RoundTrips) {
  for (const std::string& text : std::vector<std::string>{"", "hello", "密码：你好", "100%done %(x)s", std::string(1000, 'x')}) {
    std::string token = encrypt_message(text);
    EXPECT_EQ(decrypt_message(token), text);
    EXPECT_EQ(read_credential(token), text);
    EXPECT_NE(encrypt_message(text), token) << "each token has its own IV";
  }
}

TEST_F(CredentialTest, KeyFileIsMadeOnceAndPrivate) {
  std::string key = installation_key();
  EXPECT_EQ(key.size(), 44u);
  EXPECT_NO_THROW(Fernet{key});
  struct stat st {};
  ASSERT_EQ(::stat(installation_key_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);

  std::string token = encrypt_message("secret");
  reset_installation_key_cache();
  EXPECT_EQ(installation_key(), key);
  EXPECT_EQ(decrypt_message(token), "secret");
}

TEST_F(CredentialTest, TokenOfAnotherInstallationIsPlainText) {
  std::string foreign = Fernet(Fernet::generate_key()).encrypt("pw");
  EXPECT_THROW(decrypt_message(foreign), InvalidToken);
  EXPECT_EQ(read_credential(foreign), foreign);
}

TEST(CredentialShape, OnlyTokensOfAnyKeyLookLikeTokens) {
  const std::string token = Fernet(Fernet::generate_key()).encrypt("pw");
  std::string wrong_version = base64url_decode(token);
  wrong_version[0] = '\x81';
  struct Case {
    std::string text;
    bool token;
  } const cases[] = {
      {token, true},
      {Fernet(Fernet::generate_key()).encrypt(std::string(40, 'x')), true},
      {"rootpw", false},
      {"Lab-r00t.Pw", false},
      {token.substr(0, token.size() - 4), false},
      {base64url_encode(wrong_version), false},
      {base64url_encode(std::string("\x80") + std::string(60, 'a')), false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(looks_like_token(c.text), c.token) << c.text;
}

// Another Fernet implementation must read our tokens and we must read its tokens.
TEST_F(CredentialTest, InteroperatesWithPythonCryptography) {
  if (std::system("python3 -c 'import cryptography.fernet' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3 with the cryptography package is not installed";
  std::string key = installation_key();
  std::string text = "互通 % test";
  test::TempDir dir;
  test::write_file(dir / "key", key);
  test::write_file(dir / "ours", encrypt_message(text));
  std::string script =
      "import sys\nfrom cryptography.fernet import Fernet\n"
      "d=sys.argv[1]\nf=Fernet(open(d+'/key','rb').read().strip())\n"
      "open(d+'/read','wb').write(f.decrypt(open(d+'/ours','rb').read()))\n"
      "open(d+'/theirs','wb').write(f.encrypt(open(d+'/read','rb').read()))\n";
  test::write_file(dir / "interop.py", script);
  ASSERT_EQ(std::system(("python3 " + (dir / "interop.py").string() + " " + dir.path().string()).c_str()), 0);
  EXPECT_EQ(test::read_file(dir / "read"), text);
  EXPECT_EQ(decrypt_message(test::read_file(dir / "theirs")), text);
}

}  // namespace
}  // namespace harbix::app
