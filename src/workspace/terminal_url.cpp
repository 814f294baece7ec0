#include "workspace/terminal_url.h"

#include <charconv>
#include <mutex>
#include <set>

namespace harbix::workspace {

// The page reads each value with decodeURIComponent and splits pairs at "&": everything that
// is not plain stays readable, the rest travels percent-encoded.
std::string query_value(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       std::string_view("-._~+/=:@").find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

namespace {
std::mutex server_mutex;
std::optional<TerminalServer> current_server;  // guarded by server_mutex
}  // namespace

void set_terminal_server(std::optional<TerminalServer> server) {
  std::lock_guard lock(server_mutex);
  current_server = std::move(server);
}

std::optional<TerminalServer> terminal_server() {
  std::lock_guard lock(server_mutex);
  return current_server;
}

std::string terminal_url(const TerminalServer& server, std::string_view host, std::string_view port,
                         std::string_view username, std::string_view password, std::string_view totp) {
  std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/?hostname=" + query_value(host) +
                    "&port=" + query_value(port) + "&username=" + query_value(username) +
                    "&password=" + query_value(base64_encode(password));
  if (!totp.empty()) url += "&totp=" + query_value(totp);
  if (!server.secret.empty()) url += "#secret=" + query_value(server.secret);
  return url;
}

std::string terminal_url(std::string_view host, std::string_view port, std::string_view username,
                         std::string_view password, std::string_view totp) {
  auto server = terminal_server();
  if (!server) return kNoTerminalServer;
  return terminal_url(*server, host, port, username, password, totp);
}

std::string copy_label(std::string_view host, const std::vector<std::string>& tab_labels) {
  std::set<unsigned long> used;
  const std::string prefix = std::string(host) + "-";
  for (const auto& label : tab_labels) {
    if (!label.starts_with(prefix) || label.size() == prefix.size()) continue;
    std::string_view digits = std::string_view(label).substr(prefix.size());
    unsigned long n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec == std::errc() && end == digits.data() + digits.size() && digits.front() != '+') used.insert(n);
  }
  unsigned long n = 1;
  while (used.count(n)) ++n;
  return prefix + std::to_string(n);
}

}  // namespace harbix::workspace
