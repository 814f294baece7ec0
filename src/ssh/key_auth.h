#pragma once
// Logins without a password: a private-key file (OpenSSH or PEM format) or the engineer's SSH
// agent. A key's passphrase is asked once per run: a login on a worker that needs it queues the
// question (the program shows it on the GUI thread, one at a time) and waits for the answer; a
// right answer is kept in memory for the rest of the run, so the other logins of a batch and
// later reconnects ask nothing. Thread-safe.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "ssh/error.h"

namespace harbix::ssh {

enum class AuthMethod { password, key_file, agent };

// The word a session file stores ("password", "key", "agent"), and back; nullopt for another word.
std::string_view auth_method_word(AuthMethod method);
std::optional<AuthMethod> auth_method_from_word(std::string_view word);

inline constexpr std::string_view kPassphraseWrong = "私钥密码错误";
inline constexpr std::string_view kPassphraseNeeded = "私钥需要密码";

// A private key that needs its passphrase and got none, or got a wrong one. what() is the text
// the engineer sees: kPassphraseWrong or kPassphraseNeeded, then ": " and the file.
class PassphraseError : public Error {
 public:
  enum class Why { needed, wrong };
  PassphraseError(Why why, const std::string& file);
  Why why() const { return why_; }

 private:
  Why why_;
};

// Whether a private key's text (OpenSSH "openssh-key-v1" or PEM) is protected by a passphrase.
bool private_key_encrypted(std::string_view text);
// The text of a key file (at most 64 KiB). Throws Error (local) with the reason.
std::string read_private_key_file(const std::filesystem::path& file);
// Decrypts `text` with `passphrase` as a login would. Throws PassphraseError for an encrypted key
// whose passphrase is missing or wrong, Error (auth) for a text that is no private key.
void check_private_key(std::string_view text, std::string_view passphrase, const std::string& file);

// The program's side: shows the question for `file` and calls `answer` exactly once, from any
// thread (nullopt: the engineer declined). Called on the asking worker; returns at once.
class PassphraseAsker {
 public:
  virtual ~PassphraseAsker() = default;
  virtual void ask(std::uint64_t id, const std::string& file,
                   std::function<void(std::optional<std::string>)> answer) = 0;
  // The asking login gave up waiting: the question may go away; a later answer is ignored.
  virtual void withdraw(std::uint64_t id) = 0;
};

class Passphrases {
 public:
  // Null: nobody answers (a key that needs a passphrase then fails with kPassphraseNeeded).
  // `answering` is the asker's thread: a question from it could never be shown, so it fails.
  void set_asker(std::shared_ptr<PassphraseAsker> asker, std::thread::id answering = {});

  // The passphrase of the key file `file` whose text is `text`: the one kept from earlier in
  // this run, else the engineer's answer (checked before it is kept). Logins of several
  // workers waiting for the same file share one question. Throws PassphraseError (wrong,
  // declined, no asker, or no answer before `deadline`).
  std::string get(const std::string& file, std::string_view text, std::chrono::steady_clock::time_point deadline);
  // Kept for the rest of the run (a passphrase typed into the form or saved with a session,
  // once a login has proved it).
  void remember(const std::string& file, const std::string& passphrase);
  void forget(const std::string& file);
  void forget_all();

 private:
  struct Pending {
    std::uint64_t id = 0;
    std::string file;
    bool answered = false;
    std::optional<std::string> answer;
    bool checked = false;  // the first waiter checked the answer: `wrong` says how it went
    bool wrong = false;
  };
  void present_next_locked(std::unique_lock<std::mutex>& lock);
  void answered(std::uint64_t id, std::optional<std::string> answer);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::shared_ptr<PassphraseAsker> asker_;
  std::thread::id answering_;
  std::map<std::string, std::string> known_;
  std::deque<std::shared_ptr<Pending>> queue_;  // the front is shown once `showing_`
  bool showing_ = false;
  std::uint64_t next_id_ = 0;
};

// The program's one store, used by every login of a session (sshClient).
Passphrases& program_passphrases();

}  // namespace harbix::ssh
