#include "velnor/host_keys.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/logging.h"
#include "app/text.h"
#include "velnor/options.h"

namespace harbix::velnor {
namespace {

std::optional<std::string> base64_decode(std::string_view in) {
  std::string out((in.size() / 4 + 1) * 3, '\0');
  if (in.size() % 4 != 0) return std::nullopt;
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(in.data()),
                          static_cast<int>(in.size()));
  if (n < 0) return std::nullopt;
  std::size_t pad = 0;
  if (!in.empty() && in.back() == '=') ++pad;
  if (in.size() > 1 && in[in.size() - 2] == '=') ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

}  // namespace

HostKeys HostKeys::load(const std::filesystem::path& file) {
  HostKeys keys;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return keys;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string hosts, type, blob;
    if (!(words >> hosts) || hosts.starts_with("#")) continue;
    if (hosts.starts_with("@")) continue;  // certificate authorities and revoked keys are not host keys
    if (!(words >> type >> blob)) continue;
    Entry e;
    for (std::string_view n : app::split(hosts, ','))
      if (!n.empty()) e.names.emplace_back(n);
    e.key = {type, blob};
    keys.entries_.push_back(std::move(e));
  }
  return keys;
}

bool HostKeys::matches(const std::string& pattern, std::string_view name) {
  if (!pattern.starts_with("|1|")) {
    return pattern == name || pattern == app::to_lower(name);
  }
  auto bar = pattern.find('|', 3);
  if (bar == std::string::npos) return false;
  auto salt = base64_decode(std::string_view(pattern).substr(3, bar - 3));
  auto hash = base64_decode(std::string_view(pattern).substr(bar + 1));
  if (!salt || !hash) return false;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha1(), salt->data(), static_cast<int>(salt->size()), reinterpret_cast<const unsigned char*>(name.data()),
       name.size(), mac, &len);
  return hash->size() == len && std::equal(hash->begin(), hash->end(), reinterpret_cast<const char*>(mac));
}

std::vector<HostKey> HostKeys::lookup(std::string_view name) const {
  std::vector<HostKey> out;
  for (const Entry& e : entries_)
    if (std::ranges::any_of(e.names, [&](const std::string& p) { return matches(p, name); })) out.push_back(e.key);
  return out;
}

void HostKeys::add(const std::string& name, HostKey key) { entries_.push_back({{name}, std::move(key)}); }

void HostKeys::save(const std::filesystem::path& file) const {
  std::ofstream out(file, std::ios::trunc);
  for (const Entry& e : entries_) {
    std::string names;
    for (const auto& n : e.names) names += (names.empty() ? "" : ",") + n;
    out << names << ' ' << e.key.type << ' ' << e.key.base64 << '\n';
  }
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string host_lookup_name(std::string_view host, int port) {
  if (port == 22) return std::string(host);
  return "[" + std::string(host) + "]:" + std::to_string(port);
}

MissingKeyPolicy parse_policy(std::string_view name) {
  std::string p = app::to_lower(name);
  if (p.ends_with("policy")) p.resize(p.size() - 6);
  if (p == "reject") return MissingKeyPolicy::reject;
  if (p == "autoadd") return MissingKeyPolicy::autoadd;
  if (p == "warning") return MissingKeyPolicy::warning;
  throw StartError("Unknown policy '" + std::string(name) + "'");
}

HostKeyPolicy::HostKeyPolicy(MissingKeyPolicy policy, std::filesystem::path user_file,
                             std::filesystem::path system_file)
    : policy_(policy), user_file_(std::move(user_file)) {
  if (system_file.empty()) {
    const char* home = std::getenv("HOME");
    system_file = std::filesystem::path(home ? home : "") / ".ssh" / "known_hosts";
  }
  user_keys_ = HostKeys::load(user_file_);
  system_keys_ = HostKeys::load(system_file);
  if (policy_ == MissingKeyPolicy::autoadd) user_keys_.save(user_file_);
  if (policy_ == MissingKeyPolicy::reject && user_keys_.empty() && system_keys_.empty())
    throw StartError("Reject policy could not be used without host keys.");
}

bool HostKeyPolicy::knows(std::string_view lookup_name) const {
  std::lock_guard lock(mutex_);
  return !system_keys_.lookup(lookup_name).empty() || !user_keys_.lookup(lookup_name).empty();
}

void HostKeyPolicy::verify(const std::string& lookup_name, const HostKey& offered) {
  std::lock_guard lock(mutex_);
  for (const HostKeys* keys : {&system_keys_, &user_keys_}) {
    for (const HostKey& k : keys->lookup(lookup_name)) {
      if (k.type != offered.type) continue;
      if (k.base64 != offered.base64) throw BadHostKey();
      return;
    }
  }
  switch (policy_) {
    case MissingKeyPolicy::reject:
      throw UnknownHostKey("Server '" + lookup_name + "' not found in known_hosts");
    case MissingKeyPolicy::warning:
      app::logger("velnor")->warn("Unknown {} host key for {}", offered.type, lookup_name);
      return;
    case MissingKeyPolicy::autoadd: {
      user_keys_.add(lookup_name, offered);
      std::ofstream out(user_file_, std::ios::app);
      out << lookup_name << ' ' << offered.type << ' ' << offered.base64 << '\n';
      app::logger("velnor")->info("Added {} host key for {}", offered.type, lookup_name);
      return;
    }
  }
}

}  // namespace harbix::velnor
