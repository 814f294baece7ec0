// Key texts and the passphrase questions on their own: which keys are protected (real keys
// from ssh-keygen, and cut or hostile texts), and the queue's answers: declined, never given,
// nobody to ask, and a question from the answering thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ssh/key_auth.h"
#include "support/key_login.h"

namespace harbix::ssh {
namespace {

using namespace std::chrono_literals;

TEST(PrivateKeyText, EncryptedKeysAreToldFromPlainOnesInBothFormats) {
  test::TempDir dir;
  struct Case {
    std::vector<std::string> keygen;  // after "ssh-keygen -q -f FILE"
    bool encrypted;
  } cases[] = {
      {{"-t", "ed25519", "-N", ""}, false},
      {{"-t", "ed25519", "-N", "pass-phrase"}, true},
      {{"-t", "rsa", "-b", "1024", "-m", "PEM", "-N", ""}, false},
      {{"-t", "rsa", "-b", "1024", "-m", "PEM", "-N", "pass-phrase"}, true},
      {{"-t", "ecdsa", "-m", "PKCS8", "-N", "pass-phrase"}, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string file = (dir / ("k" + std::to_string(n++))).string();
    std::vector<std::string> argv{"ssh-keygen", "-q", "-f", file};
    argv.insert(argv.end(), c.keygen.begin(), c.keygen.end());
    test::must_run(argv);
    const std::string text = read_private_key_file(file);
    EXPECT_EQ(private_key_encrypted(text), c.encrypted) << text.substr(0, 40);
    // The right passphrase opens it; a wrong one says so.
    EXPECT_NO_THROW(check_private_key(text, c.encrypted ? "pass-phrase" : "", file));
    if (c.encrypted) {
      try {
        check_private_key(text, "nope", file);
        ADD_FAILURE() << "a wrong passphrase opened " << file;
      } catch (const PassphraseError& e) {
        EXPECT_EQ(e.why(), PassphraseError::Why::wrong);
      }
    }
  }
}

TEST(PrivateKeyText, CutAndHostileTextsAreNoEncryptedKeyAndNoCrash) {
  const std::string begin = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  const std::string cases[] = {
      "",
      begin,
      begin + "b3BlbnNzaC1rZXktdjEA",              // the magic only
      begin + "b3BlbnNzaC1rZXktdjEA/////w==",      // a cipher name of 0xffffffff bytes
      begin + "b3BlbnNzaC1rZXktdjEAAAAABG5vbmU=",  // "none"
      "not a key at all",
  };
  for (const auto& text : cases) {
    EXPECT_FALSE(private_key_encrypted(text)) << text;
    EXPECT_THROW(check_private_key(text, "", "f"), Error) << text;
  }
}

TEST(AuthMethodWords, RoundTripAndUnknownWords) {
  for (AuthMethod m : {AuthMethod::password, AuthMethod::key_file, AuthMethod::agent})
    EXPECT_EQ(auth_method_from_word(auth_method_word(m)), m);
  EXPECT_EQ(auth_method_from_word("magic"), std::nullopt);
}

// Answers at once with `answer`, or never (records the withdrawal).
struct FixedAsker : PassphraseAsker {
  std::optional<std::optional<std::string>> answer;  // unset: never answers
  std::atomic<int> asked{0}, withdrawn{0};
  void ask(std::uint64_t, const std::string&, std::function<void(std::optional<std::string>)> reply) override {
    ++asked;
    if (answer) reply(*answer);
  }
  void withdraw(std::uint64_t) override { ++withdrawn; }
};

TEST(Passphrases, DeclinedUnansweredAndUnaskableQuestionsFailAsNeeded) {
  test::TempDir dir;
  const std::string file = (dir / "k").string();
  test::must_run({"ssh-keygen", "-q", "-f", file, "-t", "ed25519", "-N", "pass-phrase"});
  const std::string text = read_private_key_file(file);
  auto needed = [&](Passphrases& store, std::chrono::milliseconds wait) {
    try {
      store.get(file, text, std::chrono::steady_clock::now() + wait);
      return false;
    } catch (const PassphraseError& e) {
      return e.why() == PassphraseError::Why::needed;
    }
  };
  {
    Passphrases store;  // nobody to ask
    EXPECT_TRUE(needed(store, 1s));
  }
  {
    Passphrases store;
    auto asker = std::make_shared<FixedAsker>();
    asker->answer = std::optional<std::string>();  // "取消"
    store.set_asker(asker);
    EXPECT_TRUE(needed(store, 1s));
    asker->answer = std::optional<std::string>("pass-phrase");
    EXPECT_EQ(store.get(file, text, std::chrono::steady_clock::now() + 1s), "pass-phrase");
    EXPECT_EQ(store.get(file, text, std::chrono::steady_clock::now() + 1s), "pass-phrase");
    EXPECT_EQ(asker->asked.load(), 2) << "the right answer is kept";
  }
  {
    Passphrases store;
    auto asker = std::make_shared<FixedAsker>();  // never answers
    store.set_asker(asker);
    EXPECT_TRUE(needed(store, 200ms));
    EXPECT_EQ(asker->withdrawn.load(), 1) << "the question goes away with its login";
  }
  {
    Passphrases store;
    auto asker = std::make_shared<FixedAsker>();
    store.set_asker(asker, std::this_thread::get_id());
    EXPECT_TRUE(needed(store, 1s)) << "never asked from the thread that answers";
    EXPECT_EQ(asker->asked.load(), 0);
  }
}

}  // namespace
}  // namespace harbix::ssh
