#include "workspace/remote_files.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "app/utils.h"
#include "app/validate.h"

namespace harbix::workspace {

std::string listing_command(std::string_view folder, bool hidden) {
  return std::string(hidden ? "ls -AhlL " : "ls -hlL ") + app::shell_quote(folder);
}

std::vector<ListingEntry> parse_listing(std::string_view output) {
  std::vector<std::string> lines;
  std::istringstream in{std::string(output)};
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end(), std::greater<>());
  std::vector<ListingEntry> entries;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::istringstream words(lines[i]);
    std::vector<std::string> f;
    for (std::string w; words >> w;) f.push_back(w);
    if (f.size() < 9) continue;
    ListingEntry e;
    e.name = f[8];
    for (size_t k = 9; k < f.size(); ++k) e.name += " " + f[k];
    e.mode = f[0];
    e.size = f[4];
    e.is_dir = !f[0].empty() && f[0][0] == 'd';
    e.mtime = f[5] + f[6] + " " + f[7];
    e.owner_group = f[2] + "/" + f[3];
    e.tooltip = e.name + "  " + f[4] + " " + f[5] + " " + f[6] + " " + f[7] + " " + f[2] + ":" + f[3] + " " + f[0];
    entries.push_back(std::move(e));
  }
  return entries;
}

std::string join_remote(std::string_view folder, std::string_view name) {
  std::string out = folder == "/" ? "" : std::string(folder);
  return out.append("/").append(name);
}

std::string parent_remote(std::string_view folder) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in{std::string(folder)};
  while (std::getline(in, part, '/')) parts.push_back(part);
  if (!parts.empty() && parts.front().empty()) parts.erase(parts.begin());
  if (!parts.empty()) parts.pop_back();
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

FileKind file_kind(std::string_view file_output) {
  const auto colon = file_output.find(':');
  const std::string_view verdict = colon == std::string_view::npos ? file_output : file_output.substr(colon + 1);
  if (verdict.find("ASCII text") != std::string_view::npos)
    return verdict.find("Non-ISO") != std::string_view::npos ? FileKind::unsupported_encoding : FileKind::text;
  if (verdict.find("Unicode text") != std::string_view::npos || verdict.find("empty") != std::string_view::npos)
    return FileKind::text;
  return FileKind::unsupported;
}

std::string mode_of_ls_line(std::string_view output) {
  const auto end = output.find_first_of(" \t\n");
  const std::string_view field = output.substr(0, end);
  return field.size() >= 10 ? std::string(field.substr(1, 9)) : std::string();
}

std::array<bool, 9> mode_boxes(std::string_view mode) {
  std::array<bool, 9> boxes{};
  for (size_t i = 0; i < 9 && i < mode.size(); ++i) boxes[i] = mode[i] != '-';
  return boxes;
}

std::string mode_digits(const std::array<bool, 9>& boxes) {
  std::string digits;
  for (size_t g = 0; g < 3; ++g)
    digits += char('0' + (boxes[g * 3] ? 4 : 0) + (boxes[g * 3 + 1] ? 2 : 0) + (boxes[g * 3 + 2] ? 1 : 0));
  return digits;
}

namespace {

void walk(const std::filesystem::path& local, const std::string& target, std::vector<UploadStep>& steps) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const std::string name = local.filename().string();
  if (fs::is_directory(local, ec)) {
    const std::string remote = join_remote(target, name);
    steps.push_back({true, local.string(), remote, 0});
    for (const auto& entry : fs::directory_iterator(local, ec)) walk(entry.path(), remote, steps);
    return;
  }
  std::string remote_name = name;
  std::replace(remote_name.begin(), remote_name.end(), ' ', '_');
  const auto size = fs::file_size(local, ec);
  steps.push_back({false, local.string(), join_remote(target, remote_name), ec ? 0 : size});
}

}  // namespace

std::vector<UploadStep> plan_upload(const std::vector<std::string>& local_paths, std::string_view target) {
  std::vector<UploadStep> steps;
  for (const auto& p : local_paths) {
    std::filesystem::path path(p);
    if (!path.has_filename()) path = path.parent_path();
    walk(path, std::string(target), steps);
  }
  return steps;
}

std::string RateSampler::sample(std::uint64_t done) {
  const auto now = std::chrono::steady_clock::now();
  const double seconds = std::chrono::duration<double>(now - at_).count();
  if (seconds >= 0.5) {
    text_ = app::bytes2human(static_cast<double>(done - std::min(done, bytes_)) / seconds);
    at_ = now;
    bytes_ = done;
  }
  return text_;
}

std::string trim_copy(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace harbix::workspace
