#include "vdi/storage.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>

#include "app/text.h"
#include "app/validate.h"

namespace harbix::vdi {

namespace {

constexpr std::string_view kSplit = "---split---";
constexpr std::string_view kSpeedTag = "harbix-speed";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// lsblk draws the tree in front of a child's name ("└─", "├─" in UTF-8, "`-", "|-" without it);
// a device name starts with a letter or digit.
std::string_view without_tree(std::string_view word) {
  std::size_t i = 0;
  while (i < word.size() && !is_alnum(word[i])) ++i;
  return word.substr(i);
}

std::vector<std::string_view> sections(std::string_view output) {
  std::vector<std::string_view> out;
  std::size_t from = 0;
  while (true) {
    const std::size_t at = output.find(kSplit, from);
    if (at == std::string_view::npos) {
      out.push_back(output.substr(from));
      return out;
    }
    out.push_back(output.substr(from, at - from));
    from = at + kSplit.size();
  }
}

// "/sys/block/DEVICE/bcache/...:VALUE" lines -> DEVICE -> VALUE; other lines are not values.
std::map<std::string, std::string, std::less<>> values_by_device(std::string_view section) {
  constexpr std::string_view prefix = "/sys/block/";
  std::map<std::string, std::string, std::less<>> out;
  for (std::string_view line : app::split(section, '\n')) {
    line = app::trim(line);
    if (!line.starts_with(prefix)) continue;
    const std::size_t colon = line.find(':');
    const std::size_t slash = line.find('/', prefix.size());
    if (colon == std::string_view::npos || slash == std::string_view::npos || slash > colon) continue;
    const std::string_view device = line.substr(prefix.size(), slash - prefix.size());
    if (!is_bcache_device(device)) continue;
    out.emplace(std::string(device), std::string(app::trim(line.substr(colon + 1))));
  }
  return out;
}

std::string value_of(const std::map<std::string, std::string, std::less<>>& values, std::string_view device) {
  const auto it = values.find(device);
  return it == values.end() ? std::string() : it->second;
}

bool to_number(std::string_view text, std::uint64_t& out) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), is_digit)) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

std::string fixed(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

std::string rate_line(const char* what, std::uint64_t mib, std::uint64_t ns) {
  const double seconds = double(ns) / 1e9;
  std::string line = std::string(what) + std::to_string(mib) + " MB, " + fixed(seconds, 2) + " s";
  if (ns > 0) line += ", " + fixed(double(mib) / seconds, 1) + " MB/s";
  return line + "\n";
}

}  // namespace

std::string bcache_probe_command() {
  std::string command = "lsblk -no NAME,MOUNTPOINT";
  for (const char* file :
       {"dirty_data", "cache/cache_available_percent", "cache/stats_hour/cache_hit_ratio", "writeback_percent"}) {
    command += ";echo '";
    command += kSplit;
    command += "';grep -H . /sys/block/bcache*/bcache/";
    command += file;
  }
  return command;
}

std::string brick_name(std::string_view brick_path) {
  constexpr std::string_view dev = "/dev/";
  const std::size_t at = brick_path.find(dev);
  return std::string(at == std::string_view::npos ? brick_path : brick_path.substr(at + dev.size()));
}

std::vector<BcacheBrick> parse_bcache_probe(std::string_view output, const std::vector<std::string>& bricks) {
  const std::vector<std::string_view> parts = sections(output);
  if (parts.size() != 5) throw ReplyError("the bcache probe did not give its five sections");
  std::vector<std::string_view> block_list;
  for (std::string_view line : app::split(parts[0], '\n')) block_list.push_back(app::trim(line));
  const auto dirty = values_by_device(parts[1]), available = values_by_device(parts[2]);
  const auto hit = values_by_device(parts[3]), writeback = values_by_device(parts[4]);

  std::vector<BcacheBrick> out;
  for (const std::string& brick : bricks) {
    const auto it = std::find_if(block_list.begin(), block_list.end(), [&](std::string_view line) {
      const auto w = words(line);
      return w.size() == 1 && without_tree(w[0]) == brick;
    });
    if (it == block_list.end()) throw ReplyError("brick " + brick + " is not in the node's block list");
    const auto child = it + 1 == block_list.end() ? std::vector<std::string_view>{} : words(*(it + 1));
    const std::string_view device = child.empty() ? std::string_view() : without_tree(child[0]);
    if (!is_bcache_device(device)) throw ReplyError("brick " + brick + " has no bcache device");
    BcacheBrick b;
    b.device = std::string(device);
    b.mount = child.size() > 1 ? std::string(child[1]) : std::string("存在分区信息");
    b.dirty = value_of(dirty, device);
    b.available = value_of(available, device);
    b.hit_ratio = value_of(hit, device);
    b.writeback = value_of(writeback, device);
    out.push_back(std::move(b));
  }
  return out;
}

bool is_bcache_device(std::string_view name) {
  constexpr std::string_view stem = "bcache";
  if (!name.starts_with(stem)) return false;
  const std::string_view number = name.substr(stem.size());
  return !number.empty() && number.size() <= 6 && std::all_of(number.begin(), number.end(), is_digit);
}

bool is_threshold(std::string_view value) {
  std::uint64_t n = 0;
  return value.size() <= 3 && to_number(value, n) && n <= 100;
}

std::string writeback_command(std::string_view device, std::string_view value) {
  if (!is_bcache_device(device)) throw std::invalid_argument("not a bcache device name");
  if (!is_threshold(value)) throw std::invalid_argument("not a write-back threshold");
  return "echo " + std::string(value) + " >/sys/block/" + std::string(device) + "/bcache/writeback_percent";
}

StorageVersions parse_versions(std::string_view output) {
  std::vector<std::string_view> lines;
  for (std::string_view line : app::split(output, '\n')) {
    line = app::trim(line);
    if (!line.empty()) lines.push_back(line);
  }
  StorageVersions v;
  constexpr std::string_view package = "glusterfs-server-";
  if (!lines.empty()) {
    const std::size_t at = lines[0].find(package);
    v.glusterfs = std::string(at == std::string_view::npos ? lines[0] : lines[0].substr(at + package.size()));
  }
  if (lines.size() > 1) v.bcache = std::string(lines[1]);
  return v;
}

std::string mount_name(std::string_view mount_point) {
  const std::size_t at = mount_point.rfind('/');
  return std::string(at == std::string_view::npos ? mount_point : mount_point.substr(at + 1));
}

std::string pool_check_header(std::string_view address) {
  return "***** 检查 " + std::string(address) + " gluster状态*****";
}

std::string volume_check_header(std::string_view address) {
  return "***** 检查节点 " + std::string(address) + " 卷组状态 *****";
}

std::string view_text(std::string_view output) {
  std::string out;
  out.reserve(output.size());
  for (char c : output)
    if (c != '\r') out += c;
  return out;
}

std::string speed_test_command(std::string_view folder, std::uint64_t mib) {
  if (!app::is_safe_absolute_path(folder)) throw std::invalid_argument("not a safe absolute path");
  if (mib < 1 || mib > kSpeedTestMaxMib) throw std::invalid_argument("size out of range");
  const std::string n = std::to_string(mib);
  const std::string need = std::to_string(mib * 1024 + mib * 1024 / 10);
  const std::string tag(kSpeedTag);
  const std::string steps[] = {
      "d=" + app::shell_quote(folder),
      "[ -d \"$d\" ] || { echo " + tag + " nofolder; exit 0; }",
      "a=$(df -Pk \"$d\" | awk 'NR==2{print $4}')",
      "[ \"${a:-0}\" -ge " + need + " ] 2>/dev/null || { echo " + tag + " short \"${a:-0}\"; exit 0; }",
      "f=$(mktemp -p \"$d\" .harbix-speed.XXXXXX) || { echo " + tag + " failed mktemp; exit 0; }",
      "trap 'rm -f \"$f\"' EXIT",
      "t0=$(date +%s%N)",
      "dd if=/dev/zero of=\"$f\" bs=1M count=" + n + " conv=fsync 2>/dev/null || { echo " + tag +
          " failed write; exit 0; }",
      "t1=$(date +%s%N)",
      "{ dd if=\"$f\" of=/dev/null bs=1M iflag=direct 2>/dev/null || dd if=\"$f\" of=/dev/null bs=1M 2>/dev/null; } || "
      "{ echo " +
          tag + " failed read; exit 0; }",
      "t2=$(date +%s%N)",
      "echo " + tag + " done " + n + " $((t1-t0)) $((t2-t1))",
  };
  // One line in a subshell: it may be typed into a root shell, whose exit would end the
  // session, and its EXIT trap removes the file however the test ends.
  std::string line = "(";
  for (const std::string& step : steps) {
    if (line.size() > 1) line += "; ";
    line += step;
  }
  return line + ")";
}

SpeedResult parse_speed_result(std::string_view output) {
  std::optional<SpeedResult> last;
  for (std::string_view line : app::split(output, '\n')) {
    const auto w = words(app::trim(line));
    if (w.size() < 2 || w[0] != kSpeedTag) continue;
    SpeedResult r;
    if (w[1] == "done" && w.size() == 5) {
      r.kind = SpeedResult::Kind::done;
      if (!to_number(w[2], r.mib) || !to_number(w[3], r.write_ns) || !to_number(w[4], r.read_ns)) continue;
    } else if (w[1] == "nofolder" && w.size() == 2) {
      r.kind = SpeedResult::Kind::no_folder;
    } else if (w[1] == "short" && w.size() == 3) {
      r.kind = SpeedResult::Kind::short_space;
      if (!to_number(w[2], r.available_kib)) continue;
    } else if (w[1] == "failed" && w.size() == 3 && (w[2] == "mktemp" || w[2] == "write" || w[2] == "read")) {
      r.kind = SpeedResult::Kind::failed;
      r.step = std::string(w[2]);
    } else {
      continue;
    }
    last = r;
  }
  if (!last) throw ReplyError("the speed test gave no result");
  return *last;
}

std::string speed_header(std::string_view address, std::string_view folder) {
  return "***** 节点 " + std::string(address) + " 存储测速 " + std::string(folder) + " *****\n";
}

std::string speed_report(std::string_view address, std::string_view folder, std::uint64_t mib, const SpeedResult& r) {
  std::string text = speed_header(address, folder);
  switch (r.kind) {
    case SpeedResult::Kind::done:
      text += rate_line("顺序写: ", r.mib, r.write_ns);
      text += rate_line("顺序读: ", r.mib, r.read_ns);
      break;
    case SpeedResult::Kind::no_folder:
      text += "测试目录不存在\n";
      break;
    case SpeedResult::Kind::short_space:
      text += "可用空间不足，未测速：需要 " + std::to_string(mib + mib / 10) + " MB，可用 " +
              std::to_string(r.available_kib / 1024) + " MB\n";
      break;
    case SpeedResult::Kind::failed:
      text += "测速失败 (" + r.step + ")\n";
      break;
  }
  return text;
}

}  // namespace harbix::vdi
