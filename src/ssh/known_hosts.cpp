#include "ssh/known_hosts.h"

#include <libssh/libssh.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include "ssh/error.h"
#include "ssh/transport.h"

namespace harbix::ssh {
namespace {

namespace fs = std::filesystem;

std::string fingerprint(ssh_key key) {
  unsigned char* hash = nullptr;
  size_t len = 0;
  std::string text;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len) == 0) {
    if (char* fp = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, len)) {
      text = fp;
      ssh_string_free_char(fp);
    }
    ssh_clean_pubkey_hash(&hash);
  }
  return text;
}

struct Found {
  ssh_known_hosts_e state = SSH_KNOWN_HOSTS_UNKNOWN;
  std::string known_type, known_sha256;  // the file's key of the presented type, when changed
};

std::string read_file(const fs::path& file);
std::vector<std::string> lines_of(const std::string& text);

// The file's key of the presented key's type for the host (the one it differs from).
void find_known(const fs::path& file, const std::string& name, int type, Found& f) {
  for (const std::string& line : lines_of(read_file(file))) {
    if (line.empty() || line[0] == '#') continue;
    ssh_knownhosts_entry* entry = nullptr;
    if (ssh_known_hosts_parse_line(name.c_str(), line.c_str(), &entry) == SSH_OK && entry && entry->publickey &&
        ssh_key_type(entry->publickey) == type && f.known_sha256.empty()) {
      const char* t = ssh_key_type_to_char(ssh_key_type(entry->publickey));
      f.known_type = t ? t : "unknown";
      f.known_sha256 = fingerprint(entry->publickey);
    }
    ssh_knownhosts_entry_free(entry);
  }
}

Found look_up(ssh_session s, const fs::path& file, const HostKey& key) {
  Found f;
  f.state = ssh_session_is_known_server(s);
  if (f.state != SSH_KNOWN_HOSTS_CHANGED) return f;
  ssh_key server = nullptr;
  if (ssh_get_server_publickey(s, &server) == SSH_OK && server) {
    find_known(file, known_hosts_name(key.host, key.port), ssh_key_type(server), f);
    ssh_key_free(server);
  }
  return f;
}

// The key's known_hosts line, as libssh writes it for this session (no line feed).
std::string export_entry(ssh_session s, const HostKey& key) {
  char* text = nullptr;
  std::string line;
  if (s && ssh_session_export_known_hosts_entry(s, &text) == SSH_OK && text) {
    line = text;
    ssh_string_free_char(text);
  }
  if (line.empty() && !key.base64.empty())
    line = known_hosts_name(key.host, key.port) + " " + key.type + " " + key.base64;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// A reader sees the old file or the new one, never part of one.
void write_file(const fs::path& file, const std::string& text) {
  std::error_code ec;
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
  static std::atomic<unsigned> counter{0};
  fs::path tmp = file;
  tmp += ".tmp" + std::to_string(std::random_device{}()) + "-" + std::to_string(++counter);
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) {
      fs::remove(tmp, ec);
      throw Error(Error::Kind::local, "Could not write " + tmp.string());
    }
  }
  fs::rename(tmp, file, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    throw Error(Error::Kind::local, "Could not replace " + file.string() + ": " + ec.message());
  }
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

std::string where(const HostKey& key) { return known_hosts_name(key.host, key.port); }

std::string described(const HostKey& key) { return key.type + " key " + key.sha256; }

std::mutex program_mutex;
std::shared_ptr<KnownHostsPolicy> program_policy;

}  // namespace

std::string_view host_key_mode_text(HostKeyMode mode) {
  switch (mode) {
    case HostKeyMode::accept_new:
      return "accept-new";
    case HostKeyMode::strict:
      return "strict";
    default:
      return "ask";
  }
}

std::optional<HostKeyMode> parse_host_key_mode(std::string_view text) {
  for (HostKeyMode m : {HostKeyMode::ask, HostKeyMode::accept_new, HostKeyMode::strict})
    if (host_key_mode_text(m) == text) return m;
  return std::nullopt;
}

std::string known_hosts_name(std::string_view host, int port) {
  if (port == 22 || port == 0) return std::string(host);
  return "[" + std::string(host) + "]:" + std::to_string(port);
}

KnownHostsPolicy::KnownHostsPolicy(Options options) : options_(std::move(options)) {}

HostKeyMode KnownHostsPolicy::mode() const { return options_.mode ? options_.mode() : HostKeyMode::ask; }

void KnownHostsPolicy::prepare(ssh_session_struct* s) {
  // The program's own file alone decides (the system-wide one too would keep a replaced key
  // refused, and the user's OpenSSH file must not change what the program does).
  const std::string path = options_.file.string();
  ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, path.c_str());
  ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, path.c_str());
}

void KnownHostsPolicy::check(const HostKey& key, Asking asking, std::vector<HostKey>* deferred) {
  ssh_session s = key.session;
  if (!s) throw Error(Error::Kind::host_key, "No session to check the host key of " + where(key));
  if (allowed_once(key)) return;
  // Set again here: a caller may not have prepared its session.
  prepare(s);
  HostKey presented = key;
  presented.entry = export_entry(s, key);
  Found found;
  {
    std::lock_guard lock(file_mutex_);
    found = look_up(s, options_.file, key);
  }
  switch (found.state) {
    case SSH_KNOWN_HOSTS_OK:
      return;
    case SSH_KNOWN_HOSTS_CHANGED:
      return changed(presented, found.known_type, found.known_sha256, asking);
    case SSH_KNOWN_HOSTS_ERROR:
      throw Error(Error::Kind::host_key, libssh_text(s, "The known_hosts file cannot be read"));
    case SSH_KNOWN_HOSTS_OTHER:
      // A key of a type the file does not hold for the host: asked about with a note that
      // other types are known, as OpenSSH asks, and never taken without the engineer.
      return unknown(presented, true, asking, deferred);
    default:
      return unknown(presented, false, asking, deferred);
  }
}

void KnownHostsPolicy::unknown(const HostKey& key, bool other_types, Asking asking, std::vector<HostKey>* deferred) {
  const HostKeyMode m = mode();
  if (m == HostKeyMode::strict)
    throw Error(Error::Kind::host_key,
                "No " + key.type + " host key is known for " + where(key) + " and you have requested strict checking.");
  // Trust on first use is for a host the file knows nothing about. A key of another type
  // than the ones on file may be a server that changed, or a machine in the middle offering
  // what it has: only the engineer takes it, never a mode.
  const std::string other_text = "Host key verification failed: " + where(key) + " presented the " + described(key) +
                                 ", but known_hosts holds keys of other types for it";
  if (!other_types && (m == HostKeyMode::accept_new || !can_ask())) return trust({key});
  if (!can_ask()) throw Error(Error::Kind::host_key, other_text);
  // Such a key is asked about on its own, with the note, not in a batch's question.
  if (other_types && asking == Asking::defer) asking = Asking::ask;
  switch (asking) {
    case Asking::never:
      if (other_types) throw Error(Error::Kind::host_key, other_text);
      throw Error(Error::Kind::host_key, "Host key verification failed: the " + described(key) + " of " + where(key) +
                                             " is not known yet; log in to the host once from the workspace to "
                                             "trust it");
    case Asking::defer:
      if (deferred) deferred->push_back(key);
      throw Error(Error::Kind::host_key,
                  "The " + described(key) + " of " + where(key) + " awaits the engineer's answer");
    case Asking::ask:
      break;
  }
  HostKeyQuestion q;
  q.kind = HostKeyQuestion::Kind::unknown;
  q.keys = {key};
  q.other_types_known = other_types;
  std::optional<HostKeyAnswer> answer = ask(std::move(q));
  if (answer == HostKeyAnswer::trust) return trust({key});
  if (answer == HostKeyAnswer::once) return allow_once({key});
  throw Error(Error::Kind::host_key,
              "Host key verification failed: the " + described(key) + " of " + where(key) + " was not accepted");
}

void KnownHostsPolicy::changed(const HostKey& key, const std::string& known_type, const std::string& known_sha256,
                               Asking asking) {
  if (asking != Asking::never && can_ask()) {
    HostKeyQuestion q;
    q.kind = HostKeyQuestion::Kind::changed;
    q.keys = {key};
    q.known_type = known_type;
    q.known_sha256 = known_sha256;
    if (ask(std::move(q)) == HostKeyAnswer::replace) return replace(key);
  }
  throw Error(Error::Kind::host_key, "REMOTE HOST IDENTIFICATION HAS CHANGED for " + where(key) +
                                         ": it presented the " + described(key) + ", but " + options_.file.string() +
                                         " holds the " + known_type + " key " + known_sha256 +
                                         "; host key verification failed");
}

std::optional<HostKeyAnswer> KnownHostsPolicy::ask(HostKeyQuestion question) {
  if (!options_.questions) return std::nullopt;
  return options_.questions->ask(std::move(question), std::chrono::steady_clock::now() + options_.answer_time);
}

bool KnownHostsPolicy::ask_about(const std::vector<HostKey>& keys) {
  if (keys.empty()) return true;
  HostKeyQuestion q;
  q.kind = HostKeyQuestion::Kind::unknown;
  q.keys = keys;
  std::optional<HostKeyAnswer> answer = ask(std::move(q));
  if (!answer) {  // the asker went away meanwhile: as without one
    if (mode() == HostKeyMode::strict) return false;
    trust(keys);
    return true;
  }
  if (*answer == HostKeyAnswer::trust) trust(keys);
  if (*answer == HostKeyAnswer::once) allow_once(keys);
  return *answer == HostKeyAnswer::trust || *answer == HostKeyAnswer::once;
}

void KnownHostsPolicy::trust(const std::vector<HostKey>& keys) {
  std::lock_guard lock(file_mutex_);
  std::vector<std::string> lines = lines_of(read_file(options_.file));
  bool added = false;
  for (const HostKey& k : keys) {
    std::string entry = k.entry.empty() ? export_entry(nullptr, k) : k.entry;
    if (entry.empty() || std::find(lines.begin(), lines.end(), entry) != lines.end()) continue;
    lines.push_back(entry);
    added = true;
  }
  if (added) write_file(options_.file, joined(lines));
}

void KnownHostsPolicy::replace(const HostKey& key) {
  std::lock_guard lock(file_mutex_);
  const std::string name = known_hosts_name(key.host, key.port);
  std::vector<std::string> kept;
  for (const std::string& line : lines_of(read_file(options_.file))) {
    ssh_knownhosts_entry* entry = nullptr;
    // libssh matches plain, hashed and pattern names; every key of the host goes, as
    // `ssh-keygen -R` removes them.
    const bool of_host =
        !line.empty() && line[0] != '#' && ssh_known_hosts_parse_line(name.c_str(), line.c_str(), &entry) == SSH_OK;
    ssh_knownhosts_entry_free(entry);
    if (!of_host) kept.push_back(line);
  }
  kept.push_back(key.entry.empty() ? export_entry(nullptr, key) : key.entry);
  write_file(options_.file, joined(kept));
}

void KnownHostsPolicy::allow_once(const std::vector<HostKey>& keys) {
  std::lock_guard lock(once_mutex_);
  for (const HostKey& k : keys) once_.emplace(k.host, k.port, k.type, k.base64);
}

bool KnownHostsPolicy::allowed_once(const HostKey& key) const {
  std::lock_guard lock(once_mutex_);
  return once_.count(std::make_tuple(key.host, key.port, key.type, key.base64)) > 0;
}

void HostKeyBatch::check(const HostKey& key) {
  std::vector<HostKey> noted;
  {
    std::lock_guard lock(mutex_);
    if (!gathering_) {
      // Afterwards (a reconnect of one of the batch's sessions) it asks as any login does.
      keys_->check(key);
      return;
    }
  }
  try {
    keys_->check(key, KnownHostsPolicy::Asking::defer, &noted);
  } catch (...) {
    std::lock_guard lock(mutex_);
    for (auto& k : noted) {
      k.session = nullptr;
      const bool seen = std::any_of(deferred_.begin(), deferred_.end(),
                                    [&](const HostKey& d) { return d.host == k.host && d.port == k.port; });
      if (!seen) deferred_.push_back(std::move(k));
    }
    throw;
  }
}

bool HostKeyBatch::deferred(const std::string& host, int port) const {
  std::lock_guard lock(mutex_);
  return std::any_of(deferred_.begin(), deferred_.end(),
                     [&](const HostKey& d) { return d.host == host && d.port == port; });
}

std::vector<HostKey> HostKeyBatch::finish_gathering() {
  std::lock_guard lock(mutex_);
  gathering_ = false;
  return deferred_;
}

void install_program_host_keys(std::shared_ptr<KnownHostsPolicy> policy) {
  std::lock_guard lock(program_mutex);
  program_policy = std::move(policy);
}

std::shared_ptr<KnownHostsPolicy> program_host_keys() {
  std::lock_guard lock(program_mutex);
  return program_policy;
}

}  // namespace harbix::ssh
