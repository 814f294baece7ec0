#include "monitor/cluster_sample.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include "app/text.h"
#include "app/validate.h"

namespace harbix::monitor {

namespace {

// The output's lines once the whole is trimmed; inner empty lines count, as the line count
// is what tells a broken sample.
std::vector<std::string_view> lines_of(std::string_view output) {
  const std::string_view body = app::trim(output);
  if (body.empty()) return {};
  return app::split(body, '\n');
}

bool is_device_name(std::string_view name) {
  if (name.empty() || name.size() > 64 || name.front() == '-') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == ':' || c == '-';
  });
}

std::optional<double> to_number(std::string_view text, std::string& error) {
  text = app::trim(text);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    error = "could not convert string to float: '" + std::string(text) + "'";
    return std::nullopt;
  }
  return value;
}

std::optional<std::int64_t> to_whole(std::string_view text) {
  text = app::trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The piped commands of one sample are joined the way the node's shell has always been sent
// them: "&&" and a run of blanks between two commands.
const std::string kJoin = std::string("&&").append(22, ' ');

}  // namespace

std::optional<DataDisks> parse_data_disks(std::string_view output) {
  const auto lines = lines_of(output);
  if (lines.size() < 2) return std::nullopt;
  auto last_part = [](std::string_view line) {
    line = app::trim(line);
    const auto slash = line.rfind('/');
    return slash == std::string_view::npos ? line : line.substr(slash + 1);
  };
  DataDisks disks{std::string(last_part(lines[0])), std::string(last_part(lines[1]))};
  if (!is_device_name(disks.ssd) || !is_device_name(disks.sata)) return std::nullopt;
  return disks;
}

std::string sampling_command(const DataDisks& disks) {
  auto io_time = [](const std::string& device) {
    // The blank after the name keeps sdb1 from matching sdb10.
    return "cat /proc/diskstats | grep " + app::shell_quote(device + " ") + " | awk '{print $13}'";
  };
  const std::string parts[] = {
      "top -bn1 | grep 'Cpu(s)' | awk '{print $8}'",
      "free | grep Mem | awk '{print ($2-$7)/$2 * 100}'",
      io_time(disks.ssd),
      io_time(disks.sata),
      "date +%s%3N",
  };
  std::string command;
  for (const auto& part : parts) {
    if (!command.empty()) command += kJoin;
    command += part;
  }
  return command;
}

SampleParse parse_sample(std::string_view output) {
  SampleParse result;
  const auto lines = lines_of(output);
  if (lines.empty()) {
    result.fault = SampleFault::empty;
    return result;
  }
  if (lines.size() != 5) {
    result.fault = SampleFault::line_count;
    return result;
  }
  const auto ssd = to_whole(lines[2]), sata = to_whole(lines[3]), clock = to_whole(lines[4]);
  if (!ssd || !sata || !clock) {
    result.fault = SampleFault::not_integer;
    return result;
  }
  Sample& s = result.sample;
  s.ssd_io_ms = *ssd;
  s.sata_io_ms = *sata;
  s.clock_ms = *clock;
  if (auto idle = to_number(lines[0], s.cpu_error)) s.cpu = std::min(100.0 - *idle, 100.0);
  if (auto used = to_number(lines[1], s.mem_error)) s.mem = std::clamp(*used, 0.0, 100.0);
  return result;
}

std::optional<double> busy_share(std::int64_t prev_io_ms, std::int64_t prev_clock_ms, std::int64_t io_ms,
                                 std::int64_t clock_ms) {
  if (prev_clock_ms <= 0) return std::nullopt;
  const std::int64_t dt = clock_ms - prev_clock_ms;
  if (dt <= 0) return std::nullopt;
  const double share = static_cast<double>(io_ms - prev_io_ms) * 100.0 / static_cast<double>(dt);
  return std::clamp(share, 0.0, 100.0);
}

std::optional<int> parse_interval(std::string_view text) {
  text = app::trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 1) return std::nullopt;
  return value;
}

std::string percent_text(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", value);
  return text;
}

}  // namespace harbix::monitor
