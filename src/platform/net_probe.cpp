// The parsers of the scanner's command output: pure, so that every system's captured output is
// tested on any of them.
#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/net_probe.h"

namespace harbix::platform {
namespace {

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    std::size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

bool has_ttl(std::string_view line) {
  for (std::size_t i = 0; i + 3 <= line.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(line[i])) == 'T' &&
        std::toupper(static_cast<unsigned char>(line[i + 1])) == 'T' &&
        std::toupper(static_cast<unsigned char>(line[i + 2])) == 'L')
      return true;
  return false;
}

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Six hexadecimal pairs joined by `sep`, upper-cased and joined by "-".
std::optional<std::string> mac_word(std::string_view word, char sep) {
  if (word.size() != 17) return std::nullopt;
  std::string out(word);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i % 3 == 2) {
      if (out[i] != sep) return std::nullopt;
      out[i] = '-';
    } else {
      if (!is_hex(out[i])) return std::nullopt;
      out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[i])));
    }
  }
  return out;
}

}  // namespace

PingReply parse_windows_ping(std::string_view output) {
  for (auto line : lines_of(output)) {
    if (!has_ttl(line)) continue;
    PingReply r{true, "<1ms"};
    auto words = words_of(line);
    if (words.size() >= 2) {
      auto word = words[words.size() - 2];
      if (std::count(word.begin(), word.end(), '=') == 1) r.round_trip = std::string(word.substr(word.find('=') + 1));
    }
    return r;
  }
  return {};
}

PingReply parse_linux_ping(std::string_view output) {
  for (auto line : lines_of(output)) {
    if (!has_ttl(line)) continue;
    PingReply r{true, "<1ms"};
    for (auto word : words_of(line)) {
      if (word.substr(0, 5) != "time=") continue;
      std::string number(word.substr(5));
      char* end = nullptr;
      double ms = std::strtod(number.c_str(), &end);
      if (end != number.c_str() && ms >= 1.0) r.round_trip = std::to_string(static_cast<long long>(ms)) + "ms";
    }
    return r;
  }
  return {};
}

std::optional<std::string> parse_ping_a_name(std::string_view output, std::string_view address) {
  std::string bracketed = "[" + std::string(address) + "]";
  for (auto line : lines_of(output)) {
    auto words = words_of(line);
    for (std::size_t i = 1; i < words.size(); ++i)
      if (words[i] == bracketed && words[i - 1] != "Ping" && words[i - 1] != "Pinging")
        return std::string(words[i - 1]);
  }
  return std::nullopt;
}

std::optional<std::string> parse_windows_arp(std::string_view output, std::string_view address) {
  for (auto line : lines_of(output)) {
    auto words = words_of(line);
    if (words.size() >= 2 && words[0] == address)
      if (auto mac = mac_word(words[1], '-')) return mac;
  }
  return std::nullopt;
}

std::optional<std::string> parse_proc_net_arp(std::string_view text, std::string_view address) {
  auto lines = lines_of(text);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto words = words_of(lines[i]);
    if (words.size() < 4 || words[0] != address) continue;
    long flags = std::strtol(std::string(words[2]).c_str(), nullptr, 16);
    if (!(flags & 0x2)) continue;  // incomplete: asked, never answered
    if (auto mac = mac_word(words[3], ':'); mac && *mac != "00-00-00-00-00-00") return mac;
  }
  return std::nullopt;
}

}  // namespace harbix::platform
