#pragma once
// What the cluster monitor asks of each node and how it reads the answers: the data-disk
// discovery, the five-line sampling command, its parser, the disk busy share from the node's
// own clock and the refresh interval typed by the user. Pure functions, any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace harbix::monitor {

// Prints the devices of /opt/ssd and /opt/sata, one a line, in that order.
inline constexpr std::string_view kDiscoverCommand = "df -h /opt/ssd /opt/sata | tail -2 | awk '{print $1}'";

struct DataDisks {
  std::string ssd, sata;  // device names as /proc/diskstats lists them ("sdb1")
};

// The discovery's output: the last "/"-separated part of its first two lines. Unset when it
// has fewer than two lines or a name that is not a plain device name (letters, digits, "_.:-"),
// since the name goes into the sampling command.
std::optional<DataDisks> parse_data_disks(std::string_view output);

// The sampling command for those devices: CPU idle share, used memory share, the two disks'
// milliseconds of I/O and the node's clock in milliseconds, one a line. The names are checked
// by parse_data_disks and quoted as single shell words.
std::string sampling_command(const DataDisks& disks);

struct Sample {
  std::optional<double> cpu;         // load: 100 minus the idle share, at most 100
  std::optional<double> mem;         // used memory, 0 to 100
  std::string cpu_error, mem_error;  // why a share is unset
  std::int64_t ssd_io_ms = 0, sata_io_ms = 0, clock_ms = 0;
};

enum class SampleFault {
  none,
  empty,        // nothing (after trimming): skipped without a word
  line_count,   // not exactly five lines: logged with the output
  not_integer,  // an I/O time or the clock is not a whole number: skipped
};

struct SampleParse {
  SampleFault fault = SampleFault::none;
  Sample sample;  // meaningful when fault is none
};

SampleParse parse_sample(std::string_view output);

// A disk's busy share between two samples: the I/O milliseconds gained over the clock's
// milliseconds, as a percentage clamped to 0..100. Unset on the first sample (no previous
// clock) and when the clock did not advance.
std::optional<double> busy_share(std::int64_t prev_io_ms, std::int64_t prev_clock_ms, std::int64_t io_ms,
                                 std::int64_t clock_ms);

// The refresh interval as typed: a whole number of seconds, at least 1 (a smaller interval
// would have every node polled back to back). Unset for anything else.
std::optional<int> parse_interval(std::string_view text);

// "12.5%": the gauges' text for a share.
std::string percent_text(double value);

}  // namespace harbix::monitor
