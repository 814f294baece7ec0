#include "ssh/key_auth.h"

#include <libssh/libssh.h>

#include <algorithm>
#include <array>
#include <fstream>

namespace harbix::ssh {

namespace {

constexpr std::size_t kMaxKeyFile = 64 * 1024;
constexpr std::string_view kOpensshBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kOpensshEnd = "-----END OPENSSH PRIVATE KEY-----";
constexpr std::string_view kOpensshMagic{"openssh-key-v1\0", 15};

// Standard Base64, white space skipped; stops at the first other character or at `limit` bytes.
std::string base64_prefix(std::string_view text, std::size_t limit) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  unsigned bits = 0;
  int have = 0;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    const int v = value(c);
    if (v < 0) break;
    bits = (bits << 6) | static_cast<unsigned>(v);
    have += 6;
    if (have >= 8) {
      have -= 8;
      out.push_back(static_cast<char>((bits >> have) & 0xffu));
      if (out.size() >= limit) break;
    }
  }
  return out;
}

// The cipher an OpenSSH-format key names (after the magic, a length-prefixed string); empty
// when the blob is cut short.
std::string openssh_cipher(std::string_view blob) {
  if (!blob.starts_with(kOpensshMagic)) return {};
  std::string_view rest = blob.substr(kOpensshMagic.size());
  if (rest.size() < 4) return {};
  const std::uint32_t len = (static_cast<std::uint32_t>(static_cast<unsigned char>(rest[0])) << 24) |
                            (static_cast<std::uint32_t>(static_cast<unsigned char>(rest[1])) << 16) |
                            (static_cast<std::uint32_t>(static_cast<unsigned char>(rest[2])) << 8) |
                            static_cast<std::uint32_t>(static_cast<unsigned char>(rest[3]));
  rest.remove_prefix(4);
  if (len > rest.size()) return {};
  return std::string(rest.substr(0, len));
}

}  // namespace

std::string_view auth_method_word(AuthMethod method) {
  switch (method) {
    case AuthMethod::key_file:
      return "key";
    case AuthMethod::agent:
      return "agent";
    case AuthMethod::password:
      break;
  }
  return "password";
}

std::optional<AuthMethod> auth_method_from_word(std::string_view word) {
  for (AuthMethod m : {AuthMethod::password, AuthMethod::key_file, AuthMethod::agent})
    if (auth_method_word(m) == word) return m;
  return std::nullopt;
}

PassphraseError::PassphraseError(Why why, const std::string& file)
    : Error(Kind::auth, std::string(why == Why::wrong ? kPassphraseWrong : kPassphraseNeeded) + ": " + file),
      why_(why) {}

bool private_key_encrypted(std::string_view text) {
  if (const auto begin = text.find(kOpensshBegin); begin != std::string_view::npos) {
    std::string_view body = text.substr(begin + kOpensshBegin.size());
    body = body.substr(0, body.find(kOpensshEnd));
    const std::string cipher = openssh_cipher(base64_prefix(body, 256));
    return !cipher.empty() && cipher != "none";
  }
  // PEM: the traditional header of an encrypted key, or an encrypted PKCS #8 key.
  return text.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos ||
         text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string_view::npos;
}

std::string read_private_key_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Error(Error::Kind::local, "无法读取私钥文件: " + file.string());
  std::string text(kMaxKeyFile + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxKeyFile) throw Error(Error::Kind::local, "私钥文件过大: " + file.string());
  return text;
}

void check_private_key(std::string_view text, std::string_view passphrase, const std::string& file) {
  const std::string copy(text), pass(passphrase);
  ssh_key key = nullptr;
  const int rc =
      ssh_pki_import_privkey_base64(copy.c_str(), pass.empty() ? nullptr : pass.c_str(), nullptr, nullptr, &key);
  if (rc == SSH_OK && key) {
    ssh_key_free(key);
    return;
  }
  if (private_key_encrypted(text))
    throw PassphraseError(pass.empty() ? PassphraseError::Why::needed : PassphraseError::Why::wrong, file);
  throw Error(Error::Kind::auth, "无法读取私钥: " + file);
}

void Passphrases::set_asker(std::shared_ptr<PassphraseAsker> asker, std::thread::id answering) {
  std::unique_lock lock(mutex_);
  asker_ = std::move(asker);
  answering_ = answering;
  if (asker_) return present_next_locked(lock);
  for (auto& p : queue_) {
    p->answered = true;
    p->answer.reset();
  }
  queue_.clear();
  showing_ = false;
  changed_.notify_all();
}

std::string Passphrases::get(const std::string& file, std::string_view text,
                             std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  if (auto it = known_.find(file); it != known_.end()) return it->second;
  if (!asker_ || (answering_ != std::thread::id() && std::this_thread::get_id() == answering_))
    throw PassphraseError(PassphraseError::Why::needed, file);
  // A question for the same key already queued is this login's question too.
  auto it = std::find_if(queue_.begin(), queue_.end(), [&](const auto& p) { return p->file == file; });
  std::shared_ptr<Pending> pending;
  if (it != queue_.end()) {
    pending = *it;
  } else {
    pending = std::make_shared<Pending>();
    pending->id = ++next_id_;
    pending->file = file;
    queue_.push_back(pending);
    present_next_locked(lock);
  }
  if (!changed_.wait_until(lock, deadline, [&] { return pending->answered; })) {
    const bool shown = showing_ && !queue_.empty() && queue_.front() == pending;
    std::erase(queue_, pending);
    if (shown) {
      showing_ = false;
      auto asker = asker_;
      lock.unlock();
      if (asker) asker->withdraw(pending->id);
      lock.lock();
      present_next_locked(lock);
    }
    throw PassphraseError(PassphraseError::Why::needed, file);
  }
  if (!pending->answer) throw PassphraseError(PassphraseError::Why::needed, file);
  if (!pending->checked) {
    // The first waiter checks the answer (a key derivation: not under the lock); the others
    // wait for its verdict.
    pending->checked = true;
    const std::string answer = *pending->answer;
    lock.unlock();
    bool wrong = false;
    try {
      check_private_key(text, answer, file);
    } catch (...) {
      wrong = true;  // whatever the reason, the answer does not open the key
    }
    lock.lock();
    pending->wrong = wrong;
    if (!wrong) known_[file] = answer;
    pending->answer = wrong ? std::nullopt : std::optional<std::string>(answer);
    pending->file.clear();  // checked: a later question about the file is a new one
    changed_.notify_all();
  } else {
    changed_.wait(lock, [&] { return pending->file.empty(); });
  }
  if (pending->wrong) throw PassphraseError(PassphraseError::Why::wrong, file);
  return *pending->answer;
}

void Passphrases::remember(const std::string& file, const std::string& passphrase) {
  std::lock_guard lock(mutex_);
  known_[file] = passphrase;
}

void Passphrases::forget(const std::string& file) {
  std::lock_guard lock(mutex_);
  known_.erase(file);
}

void Passphrases::forget_all() {
  std::lock_guard lock(mutex_);
  known_.clear();
}

void Passphrases::present_next_locked(std::unique_lock<std::mutex>& lock) {
  if (showing_ || queue_.empty() || !asker_) return;
  showing_ = true;
  std::shared_ptr<Pending> front = queue_.front();
  auto asker = asker_;
  lock.unlock();
  asker->ask(front->id, front->file,
             [this, id = front->id](std::optional<std::string> a) { answered(id, std::move(a)); });
  lock.lock();
}

void Passphrases::answered(std::uint64_t id, std::optional<std::string> answer) {
  std::unique_lock lock(mutex_);
  if (!showing_ || queue_.empty() || queue_.front()->id != id) return;
  queue_.front()->answered = true;
  queue_.front()->answer = std::move(answer);
  queue_.pop_front();
  showing_ = false;
  changed_.notify_all();
  present_next_locked(lock);
}

Passphrases& program_passphrases() {
  static Passphrases store;
  return store;
}

}  // namespace harbix::ssh
