#include "workspace/system_probe.h"

#include <array>
#include <charconv>
#include <regex>
#include <stdexcept>

#include "app/text.h"
#include "app/validate.h"

namespace harbix::workspace {
namespace {

constexpr std::string_view kSeparator = "-separate-";

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::string_view line : app::split(text, '\n')) {
    line = app::trim(line, "\r");
    if (!app::trim(line).empty()) lines.push_back(line);
  }
  return lines;
}

// Blank-separated words, as awk sees them.
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

std::optional<std::uint64_t> number(std::string_view text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Every word a number: the counters of one line, or nothing when one of them is not.
template <std::size_t N>
std::optional<std::array<std::uint64_t, N>> numbers(const std::vector<std::string_view>& words, std::size_t from) {
  if (words.size() < from + N) return std::nullopt;
  std::array<std::uint64_t, N> values{};
  for (std::size_t i = 0; i < N; ++i) {
    auto value = number(words[from + i]);
    if (!value) return std::nullopt;
    values[i] = *value;
  }
  return values;
}

// The text after the first ":" of a line, trimmed.
std::string_view after_colon(std::string_view line) {
  std::size_t colon = line.find(':');
  return colon == std::string_view::npos ? std::string_view() : app::trim(line.substr(colon + 1));
}

std::optional<int> small_number(std::string_view text) {
  auto value = number(text);
  if (!value || *value > 1000000) return std::nullopt;
  return static_cast<int>(*value);
}

}  // namespace

std::vector<std::string> split_sections(std::string_view output) {
  std::vector<std::string> sections;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = output.find(kSeparator, start);
    std::string_view part = output.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    sections.emplace_back(part);
    if (at == std::string_view::npos) break;
    start = at + kSeparator.size();
    if (start < output.size() && output[start] == '\r') ++start;
    if (start < output.size() && output[start] == '\n') ++start;
  }
  return sections;
}

std::string basic_info_command() {
  return "lsblk | sed 's/├─//g' |sed 's/└─//g' |sed '1d' | awk '{print $1,$7}';echo '-separate-';uname -r;"
         "echo '-separate-';LANG=c lscpu | grep -E 'Model name|Socket\\(s\\)|Core\\(s\\)|Thread\\(s\\)';"
         "echo '-separate-';lspci | grep -i Ethernet;echo '-separate-';lsscsi";
}

std::map<std::string, std::string> parse_lsblk(std::string_view section) {
  std::map<std::string, std::string> mounts;
  for (std::string_view line : lines_of(section)) {
    auto words = words_of(line);
    if (words.empty() || words.size() > 2) continue;
    std::string_view name = words[0];
    // A further mount point of the device above (its own line, the name column empty), and
    // a device deeper in the tree whose "│" shifted lsblk's columns: neither names a device.
    if (name.starts_with('/') || name.starts_with("\xE2\x94\x82")) continue;
    mounts.emplace(std::string(name), words.size() == 2 ? std::string(words[1]) : std::string());
  }
  return mounts;
}

CpuInfo parse_lscpu(std::string_view section) {
  CpuInfo cpu;
  bool have_model = false;
  for (std::string_view line : lines_of(section)) {
    line = app::trim(line);
    std::string_view value = after_colon(line);
    if (line.starts_with("Model") && !have_model) {
      cpu.model = std::string(value);
      have_model = true;
    } else if (line.starts_with("Socket") && !cpu.sockets) {
      cpu.sockets = small_number(value);
    } else if (line.starts_with("Core") && !cpu.cores_per_socket) {
      cpu.cores_per_socket = small_number(value);
    } else if (line.starts_with("Thread") && !cpu.threads_per_core) {
      cpu.threads_per_core = small_number(value);
    }
  }
  return cpu;
}

std::string CpuInfo::params_text() const {
  if (!sockets || !cores_per_socket || !threads_per_core) return "";
  const long long cores = static_cast<long long>(*sockets) * *cores_per_socket;
  return std::to_string(*sockets) + "路/" + std::to_string(cores) + "核/" + std::to_string(cores * *threads_per_core) +
         "线程";
}

BasicInfo parse_basic_info(std::string_view output) {
  auto sections = split_sections(output);
  if (sections.size() != 5)
    throw std::runtime_error("unexpected basic information output: " + std::string(output.substr(0, 200)));
  BasicInfo info;
  info.mounts = parse_lsblk(sections[0]);
  info.kernel = std::string(app::trim(sections[1]));
  info.cpu = parse_lscpu(sections[2]);
  info.ethernet = std::string(app::trim(sections[3]));
  info.scsi = std::string(app::trim(sections[4], "\r\n"));
  return info;
}

std::string clean_root_ethernet(std::string_view output) {
  // The erase-to-end-of-line sequences a terminal's line editor leaves in echoed output.
  static const std::regex kEscape("\x1b[@-_][0-?]*[^@-_]*\\[K");
  std::string joined;
  for (std::string_view line : lines_of(output)) {
    std::size_t at = line.find(": ");
    std::string text(at == std::string_view::npos ? line : line.substr(at + 2));
    text = std::regex_replace(text, kEscape, "");
    if (!joined.empty()) joined += '\n';
    joined += text;
  }
  return joined;
}

std::string sample_command() {
  return "cat /proc/net/dev | awk '{print $1,$2,$10}';echo '-separate-';"
         "cat /proc/diskstats | awk '{print $3,$4,$8,$6,$10,$13}';echo '-separate-';"
         "cat /proc/stat | head -n 1 | awk '{sum = $2 + $3 + $4; print sum,$5}';"
         "free | tail -n +2 | awk '{print $2,$3,$7}';uptime;echo '-separate-';date +%s%3N";
}

std::vector<std::pair<std::string, NetCounters>> parse_net_dev(std::string_view section) {
  std::vector<std::pair<std::string, NetCounters>> interfaces;
  for (std::string_view line : lines_of(section)) {
    auto words = words_of(line);
    // The two header lines have no "name:" word; neither has a line of a kernel that glued a
    // long counter to the name, whose columns awk then miscounted.
    if (words.size() != 3 || words[0].size() < 2 || !words[0].ends_with(':')) continue;
    auto counters = numbers<2>(words, 1);
    if (!counters) continue;
    interfaces.emplace_back(std::string(words[0].substr(0, words[0].size() - 1)),
                            NetCounters{(*counters)[0], (*counters)[1]});
  }
  return interfaces;
}

std::vector<std::pair<std::string, DiskCounters>> parse_diskstats(std::string_view section) {
  std::vector<std::pair<std::string, DiskCounters>> disks;
  for (std::string_view line : lines_of(section)) {
    auto words = words_of(line);
    if (words.size() != 6) continue;
    auto c = numbers<5>(words, 1);
    if (!c) continue;
    disks.emplace_back(std::string(words[0]), DiskCounters{(*c)[0], (*c)[1], (*c)[2], (*c)[3], (*c)[4]});
  }
  return disks;
}

std::optional<CpuTicks> parse_cpu_ticks(std::string_view line) {
  auto words = words_of(line);
  if (words.size() != 2) return std::nullopt;
  auto c = numbers<2>(words, 0);
  if (!c) return std::nullopt;
  return CpuTicks{(*c)[0], (*c)[1]};
}

std::optional<Memory> parse_memory(std::string_view line) {
  auto words = words_of(line);
  if (words.size() != 3) return std::nullopt;
  auto c = numbers<3>(words, 0);
  if (!c || (*c)[0] == 0 || (*c)[2] > (*c)[0]) return std::nullopt;
  return Memory{(*c)[0], (*c)[1], (*c)[2]};
}

std::optional<Swap> parse_swap(std::string_view line) {
  auto words = words_of(line);
  if (words.size() != 2) return std::nullopt;
  auto c = numbers<2>(words, 0);
  if (!c || (*c)[1] > (*c)[0]) return std::nullopt;
  return Swap{(*c)[0], (*c)[1]};
}

std::optional<Uptime> parse_uptime(std::string_view line) {
  auto pieces = app::split(app::trim(line), ',');
  // "HH:MM:SS up X", at least one more piece of the run time or the users, and three loads.
  if (pieces.size() < 5) return std::nullopt;
  std::string_view first = pieces[0];
  std::size_t up = first.find(" up ");
  std::string_view loads = pieces[pieces.size() - 3];
  std::size_t colon = loads.find(':');
  if (up == std::string_view::npos || colon == std::string_view::npos) return std::nullopt;
  Uptime uptime;
  uptime.run = std::string(app::trim(first.substr(up + 4)));
  uptime.load = std::string(app::trim(loads.substr(colon + 1))) + ", " +
                std::string(app::trim(pieces[pieces.size() - 2])) + ", " +
                std::string(app::trim(pieces[pieces.size() - 1]));
  return uptime;
}

Sample parse_sample(std::string_view output) {
  auto sections = split_sections(output);
  if (sections.size() != 4) throw std::runtime_error("unexpected sample output: " + std::string(output.substr(0, 200)));
  Sample sample;
  sample.interfaces = parse_net_dev(sections[0]);
  sample.disks = parse_diskstats(sections[1]);
  // Line by line as the command prints them; an empty one (no swap's available column) counts.
  std::vector<std::string_view> lines;
  for (std::string_view line : app::split(app::trim(sections[2], "\r\n"), '\n')) lines.push_back(app::trim(line, "\r"));
  if (lines.size() > 0) sample.cpu = parse_cpu_ticks(lines[0]);
  if (lines.size() > 1) sample.memory = parse_memory(lines[1]);
  if (lines.size() > 2) sample.swap = parse_swap(lines[2]);
  if (lines.size() > 3) sample.uptime = parse_uptime(lines[3]);
  std::string_view stamp = app::trim(sections[3]);
  if (!app::is_whole_number(stamp))
    throw std::runtime_error("no time stamp in the sample: " + std::string(stamp.substr(0, 80)));
  sample.stamp_ms = static_cast<std::int64_t>(*number(stamp));
  return sample;
}

bool offered_interface(std::string_view name) { return !name.empty() && name != "lo"; }

bool monitored_disk(std::string_view name) {
  return !name.empty() && !name.starts_with("loop") && !name.starts_with("sr");
}

std::string ethtool_command(std::string_view interface_name) {
  if (!app::is_interface_name(interface_name))
    throw std::invalid_argument("not an interface name: " + std::string(interface_name));
  return "ethtool " + app::shell_quote(interface_name) + " | grep -E 'Speed|Port|Link detected'";
}

LinkDetails parse_ethtool(std::string_view output) {
  LinkDetails details;
  for (std::string_view line : lines_of(output)) {
    line = app::trim(line);
    std::size_t at = line.find(": ");
    if (at == std::string_view::npos) continue;
    std::string_view key = line.substr(0, at), value = app::trim(line.substr(at + 2));
    if (key == "Speed") {
      details.speed = std::string(value);
    } else if (key == "Port") {
      details.port = value == "FIBRE" ? "光" : value == "Twisted Pair" ? "电" : "other";
    } else if (key == "Link detected") {
      details.link = std::string(value);
    }
  }
  return details;
}

}  // namespace harbix::workspace
