#pragma once
// What the system monitor asks a Linux server and how it reads the answers: the
// basic-information command (read once), the sample command (read at every refresh) and the
// interface-details command, and one pure parser per output form. Remote output is read
// defensively: a line that does not have the expected form is skipped, and a value that
// cannot be read is left unset, so that the window keeps what it showed before. Callable
// from any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harbix::workspace {

// The output of a command line whose parts are separated by "echo '-separate-'", cut there.
// The marker's own line end goes with it, so each part holds exactly its command's lines.
std::vector<std::string> split_sections(std::string_view output);

// ---- basic information ------------------------------------------------------------------

std::string basic_info_command();

struct CpuInfo {
  std::string model;  // "" when the line is missing
  std::optional<int> sockets, cores_per_socket, threads_per_core;
  // "2路/16核/32线程": sockets, all cores, all threads; "" while a number is missing.
  std::string params_text() const;
};

struct BasicInfo {
  std::map<std::string, std::string> mounts;  // block device -> mount point ("" for none)
  std::string kernel;
  CpuInfo cpu;
  std::string ethernet;  // lines of Ethernet controllers
  std::string scsi;      // the SCSI device list
};

// Lines "NAME MOUNTPOINT" of lsblk's first and seventh column, tree prefixes already removed
// by the command; a line with the name alone has no mount point.
std::map<std::string, std::string> parse_lsblk(std::string_view section);
// The lines of `LANG=c lscpu` that the command keeps ("Model name", "Socket(s)", ...).
CpuInfo parse_lscpu(std::string_view section);
// Throws std::runtime_error when the output does not have the command's five parts.
BasicInfo parse_basic_info(std::string_view output);

// The Ethernet controllers again, for a server whose user cannot run lspci itself.
inline constexpr std::string_view kEthernetCommand = "lspci | grep -i Ethernet";
// The root shell's answer to kEthernetCommand (echo and prompt already gone): of each line the
// text after the first ": ", without the terminal's erase-line sequences, joined with LF.
std::string clean_root_ethernet(std::string_view output);

// ---- the sample -------------------------------------------------------------------------

std::string sample_command();

struct NetCounters {
  std::uint64_t received = 0, transmitted = 0;  // bytes
};
struct DiskCounters {
  std::uint64_t reads = 0, writes = 0;                  // completed
  std::uint64_t sectors_read = 0, sectors_written = 0;  // 512-byte sectors
  std::uint64_t io_ms = 0;                              // time spent doing I/O
};
struct CpuTicks {
  std::uint64_t busy = 0, idle = 0;  // user + nice + system, idle
};
struct Memory {
  std::uint64_t total = 0, used = 0, available = 0;  // KiB
};
struct Swap {
  std::uint64_t total = 0, used = 0;  // KiB
};
struct Uptime {
  std::string run;   // "12 days", "6:15", "5 min"
  std::string load;  // "0.00, 0.01, 0.05"
};

struct Sample {
  std::vector<std::pair<std::string, NetCounters>> interfaces;  // in the server's order
  std::vector<std::pair<std::string, DiskCounters>> disks;      // in the server's order
  std::optional<CpuTicks> cpu;
  std::optional<Memory> memory;
  std::optional<Swap> swap;
  std::optional<Uptime> uptime;
  std::int64_t stamp_ms = 0;  // the server's clock
};

// `awk '{print $1,$2,$10}'` of /proc/net/dev: "name: received transmitted" after two headers.
std::vector<std::pair<std::string, NetCounters>> parse_net_dev(std::string_view section);
// `awk '{print $3,$4,$8,$6,$10,$13}'` of /proc/diskstats.
std::vector<std::pair<std::string, DiskCounters>> parse_diskstats(std::string_view section);
// "busy idle" of the first /proc/stat line.
std::optional<CpuTicks> parse_cpu_ticks(std::string_view line);
// `free | tail -n +2 | awk '{print $2,$3,$7}'`: the memory line and the swap line.
std::optional<Memory> parse_memory(std::string_view line);
std::optional<Swap> parse_swap(std::string_view line);
// One line of `uptime`, in any of its forms (minutes, hours, days; one or several users).
std::optional<Uptime> parse_uptime(std::string_view line);
// Throws std::runtime_error when the output lacks a part or the time stamp.
Sample parse_sample(std::string_view output);

// Which names the window shows: every interface but the loopback one, and every block
// device but loop and optical ones.
bool offered_interface(std::string_view name);
bool monitored_disk(std::string_view name);

// ---- interface details ------------------------------------------------------------------

// Throws std::invalid_argument for a text that is not an interface name.
std::string ethtool_command(std::string_view interface_name);

struct LinkDetails {
  std::optional<std::string> speed;  // "10000Mb/s", "Unknown!"
  std::optional<std::string> port;   // "光", "电" or "other"
  std::optional<std::string> link;   // "yes", "no"
};
// The Speed, Port and Link detected lines of ethtool; each line is found by its name, so a
// missing one (the loopback interface has only the last) leaves its value unset.
LinkDetails parse_ethtool(std::string_view output);

}  // namespace harbix::workspace
