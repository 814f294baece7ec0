#pragma once
// What the result window of "执行并汇总" shows of the HostRuns, as plain functions: the texts of
// a row, the hosts that answered alike gathered into groups (failures first), and the CSV
// export of it all.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/collect.h"

namespace harbix::workspace {

inline constexpr std::string_view kSameOutput = " 台主机输出相同";  // after the count
inline constexpr std::string_view kCsvHeader = "主机,状态,退出码,耗时(秒),分组,输出";

// Standard output, then error output on a line of its own.
std::string run_output(const HostRun& run);
// The line a row shows: the first non-blank line of the output (without its line end), or,
// when the host printed nothing, why it failed.
std::string first_line(const HostRun& run);
// What the host's run ended in: "0", "127", "超时", "连接异常", ...
std::string status_text(const HostRun& run);
// "0.35 s".
std::string elapsed_text(const HostRun& run);
bool run_failed(const HostRun& run);

struct RunGroup {
  std::vector<std::size_t> members;  // indexes into the runs, in target order
  bool failed = false;
};
// Runs with the same outcome (state and exit status) and the same output form one group.
// Order: groups that failed first, then larger groups before smaller ones, then target order.
std::vector<RunGroup> group_runs(const std::vector<HostRun>& runs);
// "12 台主机输出相同".
std::string group_label(std::size_t hosts);

// The header line and one record per run, in group order: host, outcome ("成功", "失败" or the
// failure), exit status, seconds, group number (1 = the first group shown), the whole output or
// the failure's text. Fields are quoted where RFC 4180 asks, and a field that a spreadsheet would
// take for a formula (=, +, -, @ first) gets a leading apostrophe: the output is the hosts'.
std::string csv_text(const std::vector<HostRun>& runs);
// The CSV, UTF-8 with a byte-order mark (so that spreadsheets read the Chinese), written
// beside `file` and renamed over it. Throws std::system_error.
void export_csv(const std::filesystem::path& file, const std::vector<HostRun>& runs);

}  // namespace harbix::workspace
