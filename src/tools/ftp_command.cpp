#include "tools/ftp_command.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <vector>

#include "app/text.h"

namespace harbix::tools {

namespace {

constexpr unsigned char kIac = 0xff;

std::optional<unsigned> parse_unsigned(std::string_view text, unsigned limit, int base = 10) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size() || value > limit) return std::nullopt;
  return value;
}

std::tm utc(std::time_t when) {
  std::tm out{};
#ifdef _WIN32
  gmtime_s(&out, &when);
#else
  gmtime_r(&when, &out);
#endif
  return out;
}

}  // namespace

FtpCommand parse_command(std::string_view line) {
  std::string clean;
  clean.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    auto c = static_cast<unsigned char>(line[i]);
    if (c != kIac) {
      clean.push_back(line[i]);
      continue;
    }
    if (i + 1 >= line.size()) break;
    auto command = static_cast<unsigned char>(line[i + 1]);
    if (command == kIac) {
      clean.push_back(line[i]);
      ++i;
    } else if (command >= 251 && command <= 254) {
      i += 2;  // WILL, WONT, DO, DONT carry an option byte
    } else {
      ++i;
    }
  }
  FtpCommand out;
  auto blank = clean.find(' ');
  std::string_view verb = std::string_view(clean).substr(0, blank);
  // Some clients lead with the Telnet sync's leftovers or blanks.
  verb = app::trim(verb);
  for (char c : verb) out.verb.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  if (blank != std::string::npos) out.arg = clean.substr(blank + 1);
  return out;
}

std::optional<HostPort> parse_port(std::string_view arg) {
  auto parts = app::split(app::trim(arg), ',');
  if (parts.size() != 6) return std::nullopt;
  std::array<unsigned, 6> v{};
  for (std::size_t i = 0; i < 6; ++i) {
    auto n = parse_unsigned(app::trim(parts[i]), 255);
    if (!n) return std::nullopt;
    v[i] = *n;
  }
  HostPort out;
  out.address =
      std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." + std::to_string(v[3]);
  out.port = static_cast<std::uint16_t>(v[4] * 256 + v[5]);
  return out;
}

std::optional<HostPort> parse_eprt(std::string_view arg) {
  arg = app::trim(arg);
  if (arg.size() < 7) return std::nullopt;
  char delimiter = arg.front();
  if (delimiter < 33 || delimiter > 126 || arg.back() != delimiter) return std::nullopt;
  auto parts = app::split(arg.substr(1, arg.size() - 2), delimiter);
  if (parts.size() != 3 || (parts[0] != "1" && parts[0] != "2") || parts[1].empty()) return std::nullopt;
  auto port = parse_unsigned(parts[2], 65535);
  if (!port) return std::nullopt;
  return HostPort{std::string(parts[1]), static_cast<std::uint16_t>(*port)};
}

std::optional<std::uint64_t> parse_offset(std::string_view arg) {
  arg = app::trim(arg);
  if (arg.empty() || arg.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), value);
  if (ec != std::errc() || end != arg.data() + arg.size()) return std::nullopt;
  return value;
}

std::optional<SiteChmod> parse_site_chmod(std::string_view arg) {
  auto first = arg.find(' ');
  if (first == std::string_view::npos || !app::equals_ignoring_case(arg.substr(0, first), "CHMOD")) return std::nullopt;
  auto rest = arg.substr(first + 1);
  auto second = rest.find(' ');
  if (second == std::string_view::npos || second + 1 >= rest.size()) return std::nullopt;
  auto mode = parse_unsigned(rest.substr(0, second), 07777, 8);
  if (!mode) return std::nullopt;
  return SiteChmod{*mode, std::string(rest.substr(second + 1))};
}

std::string listing_path(std::string_view arg) {
  // Options come first, each a word starting with '-'; what follows is one path, blanks and all.
  while (!arg.empty() && arg.front() == '-') {
    auto blank = arg.find(' ');
    if (blank == std::string_view::npos) return "";
    arg = arg.substr(blank + 1);
    while (!arg.empty() && arg.front() == ' ') arg.remove_prefix(1);
  }
  return std::string(arg);
}

std::string pasv_reply(std::string_view ipv4, std::uint16_t port) {
  std::string numbers(ipv4);
  for (char& c : numbers)
    if (c == '.') c = ',';
  return "227 Entering Passive Mode (" + numbers + "," + std::to_string(port / 256) + "," + std::to_string(port % 256) +
         ").";
}

std::string epsv_reply(std::uint16_t port) {
  return "229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|).";
}

std::string quoted_path_reply(int code, std::string_view path, std::string_view text) {
  std::string out = std::to_string(code) + " \"";
  for (char c : path) {
    out.push_back(c);
    if (c == '"') out.push_back('"');
  }
  out += "\" ";
  out += text;
  return out;
}

std::string mode_text(bool directory, unsigned mode) {
  static constexpr char kLetters[] = "rwxrwxrwx";
  std::string out(1, directory ? 'd' : '-');
  for (int bit = 0; bit < 9; ++bit) out.push_back((mode & (0400u >> bit)) ? kLetters[bit] : '-');
  return out;
}

std::string list_line(const FileFacts& file, std::time_t now) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::tm t = utc(file.modified);
  constexpr std::time_t kHalfYear = 182 * 24 * 3600;
  const bool recent = file.modified <= now + kHalfYear && file.modified >= now - kHalfYear;
  char when[32];
  if (recent)
    std::snprintf(when, sizeof when, "%s %2d %02d:%02d", kMonths[t.tm_mon % 12], t.tm_mday, t.tm_hour, t.tm_min);
  else
    std::snprintf(when, sizeof when, "%s %2d  %4d", kMonths[t.tm_mon % 12], t.tm_mday, t.tm_year + 1900);
  return mode_text(file.directory, file.mode) + " 1 ftp ftp " + std::to_string(file.size) + " " + when + " " +
         file.name;
}

std::string ftp_time(std::time_t when) {
  const std::tm t = utc(when);
  char out[32];
  std::snprintf(out, sizeof out, "%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min, t.tm_sec);
  return out;
}

std::string mlsd_line(const FileFacts& file, std::string_view perms) {
  auto has = [&](char letter) { return perms.find(letter) != std::string_view::npos; };
  std::string perm;
  if (file.directory) {
    if (has('e')) perm += 'e';
    if (has('l')) perm += 'l';
    if (has('w')) perm += 'c';
    if (has('m')) perm += 'm';
  } else {
    if (has('r')) perm += 'r';
    if (has('w')) perm += 'w';
    if (has('a')) perm += 'a';
  }
  if (has('d')) perm += 'd';
  if (has('f')) perm += 'f';
  std::string out = file.directory ? "type=dir;" : "type=file;size=" + std::to_string(file.size) + ";";
  out += "modify=" + ftp_time(file.modified) + ";perm=" + perm + "; " + file.name;
  return out;
}

}  // namespace harbix::tools
