#include "workspace/collect_summary.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <tuple>

#include "app/text.h"
#include "workspace/saved_name.h"

namespace harbix::workspace {

namespace {

std::string_view without_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

std::string first_nonblank_line(std::string_view text) {
  for (std::string_view line : app::split(text, '\n')) {
    line = without_line_end(line);
    if (!app::trim(line).empty()) return std::string(line);
  }
  return {};
}

std::string csv_field(std::string_view value) {
  std::string field;
  if (!value.empty() && std::string_view("=+-@\t\r").find(value.front()) != std::string_view::npos) field = "'";
  field += value;
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string quoted = "\"";
  for (char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

std::string outcome_text(const HostRun& run) {
  if (run.state == RunState::ok) return "成功";
  if (run.state == RunState::failed) return "失败";
  return status_text(run);
}

}  // namespace

std::string run_output(const HostRun& run) {
  if (run.err.empty()) return run.out;
  if (run.out.empty()) return run.err;
  std::string all = run.out;
  if (all.back() != '\n') all += '\n';
  return all + run.err;
}

std::string first_line(const HostRun& run) {
  std::string line = first_nonblank_line(run_output(run));
  if (line.empty() && run_failed(run)) line = first_nonblank_line(run.error);
  return line;
}

std::string status_text(const HostRun& run) {
  switch (run.state) {
    case RunState::ok:
    case RunState::failed:
      return run.exit_status ? std::to_string(*run.exit_status) : std::string(kRunNoStatus);
    case RunState::timed_out: return std::string(kRunTimedOut);
    case RunState::truncated: return std::string(kRunTruncated);
    case RunState::not_connected: return std::string(kRunNotConnected);
    case RunState::lost: break;
  }
  return std::string(kRunLost);
}

std::string elapsed_text(const HostRun& run) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", double(run.elapsed.count()) / 1000.0);
  return text;
}

bool run_failed(const HostRun& run) { return run.state != RunState::ok; }

std::vector<RunGroup> group_runs(const std::vector<HostRun>& runs) {
  std::vector<std::size_t> order(runs.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return runs[a].index < runs[b].index; });

  // Failures are told apart by their text too: two time-outs say the same, two different
  // connection errors do not.
  using Key = std::tuple<int, std::optional<int>, std::string, std::string>;
  std::map<Key, std::size_t> group_of;
  std::vector<RunGroup> groups;
  for (std::size_t i : order) {
    const HostRun& run = runs[i];
    Key key{int(run.state), run.exit_status, run_output(run), run_failed(run) ? run.error : std::string()};
    auto [it, fresh] = group_of.try_emplace(std::move(key), groups.size());
    if (fresh) groups.push_back({{}, run_failed(run)});
    groups[it->second].members.push_back(i);
  }
  std::stable_sort(groups.begin(), groups.end(), [](const RunGroup& a, const RunGroup& b) {
    if (a.failed != b.failed) return a.failed;
    return a.members.size() > b.members.size();
  });
  return groups;
}

std::string group_label(std::size_t hosts) { return std::to_string(hosts) + std::string(kSameOutput); }

std::string csv_text(const std::vector<HostRun>& runs) {
  std::string csv(kCsvHeader);
  csv += "\r\n";
  const auto groups = group_runs(runs);
  for (std::size_t g = 0; g < groups.size(); ++g)
    for (std::size_t i : groups[g].members) {
      const HostRun& run = runs[i];
      // The last line end is the output's own, not part of the field.
      const std::string output(without_line_end(run_output(run)));
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%.3f", double(run.elapsed.count()) / 1000.0);
      const std::string fields[] = {
          run.host,
          outcome_text(run),
          run.exit_status ? std::to_string(*run.exit_status) : std::string(),
          seconds,
          std::to_string(g + 1),
          output.empty() && run_failed(run) ? run.error : output,
      };
      for (std::size_t f = 0; f < std::size(fields); ++f) {
        if (f) csv += ',';
        csv += csv_field(fields[f]);
      }
      csv += "\r\n";
    }
  return csv;
}

void export_csv(const std::filesystem::path& file, const std::vector<HostRun>& runs) {
  write_file_replacing(file, "\xEF\xBB\xBF" + csv_text(runs));
}

}  // namespace harbix::workspace
