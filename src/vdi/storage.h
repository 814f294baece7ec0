#pragma once
// The distributed storage's node commands and the readers of their replies: the bcache probe
// of a node (block list and the cache devices' values), the write-back threshold, the storage
// versions of the controller, the GlusterFS checks and the sequential speed test. Every value
// that goes into a command is checked first; every reply is read defensively (output not in
// the stated form is a ReplyError). Pure functions, used from the storage windows' workers.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vdi/platform.h"

namespace harbix::vdi {

// ---- bcache

// The block list and the four value files of every bcache device, in five sections. Each value
// line carries its file's path, so that a value is matched to its device by name: the shell
// lists bcache10 before bcache2, and numbering may have gaps.
std::string bcache_probe_command();

// What one brick's row shows from its node. `mount` is "存在分区信息" when the bcache device
// has no mount point; a value the node did not give is empty.
struct BcacheBrick {
  std::string device, mount, dirty, available, hit_ratio, writeback;
  friend bool operator==(const BcacheBrick&, const BcacheBrick&) = default;
};

// The part of a brick's device path after "/dev/" (the whole text when it has none).
std::string brick_name(std::string_view brick_path);

// One entry per brick, in the order given. A reply without its five sections, a brick missing
// from the block list or a brick without a bcache device under it is a ReplyError (the node
// then shows nothing).
std::vector<BcacheBrick> parse_bcache_probe(std::string_view output, const std::vector<std::string>& bricks);

bool is_bcache_device(std::string_view name);  // "bcache" and 1 to 6 digits
bool is_threshold(std::string_view value);     // a whole number 0..100

// "echo VALUE >/sys/block/DEVICE/bcache/writeback_percent"; std::invalid_argument for a
// device or value the checks refuse, so nothing else is ever sent.
std::string writeback_command(std::string_view device, std::string_view value);

// ---- GlusterFS checks and versions

inline constexpr std::string_view kPoolListCommand = "gluster pool list";
inline constexpr std::string_view kVolumeStatusCommand = "gluster volume status";
inline constexpr std::string_view kVersionsCommand =
    "rpm -qa|grep glusterfs-server;modinfo bcache | grep version| head -1 | awk '{print $2}'";

struct StorageVersions {
  std::string glusterfs, bcache;
  friend bool operator==(const StorageVersions&, const StorageVersions&) = default;
};
// Line 1 after "glusterfs-server-", line 2 as it is; a missing line gives an empty text.
StorageVersions parse_versions(std::string_view output);

// The last "/"-separated part of a volume's mount point.
std::string mount_name(std::string_view mount_point);

// The result view's header of a node check.
std::string pool_check_header(std::string_view address);
std::string volume_check_header(std::string_view address);

// A command's output as the result view shows it: carriage returns of a terminal dropped.
std::string view_text(std::string_view output);

// ---- speed test

inline constexpr std::uint64_t kSpeedTestMaxMib = 100'000'000;

// Writes a temporary file of `mib` MiB into `folder` (synced to the disk), reads it back
// (bypassing the page cache where the file system allows), removes it, and prints one result
// line. Refuses before writing when the free space is less than the file and a tenth more.
// std::invalid_argument for a folder that is not a safe absolute path or a size outside
// 1..kSpeedTestMaxMib.
std::string speed_test_command(std::string_view folder, std::uint64_t mib);

struct SpeedResult {
  enum class Kind { done, no_folder, short_space, failed };
  Kind kind = Kind::failed;
  std::uint64_t mib = 0;
  std::uint64_t write_ns = 0, read_ns = 0;  // done
  std::uint64_t available_kib = 0;          // short_space
  std::string step;                         // failed: "mktemp", "write" or "read"
  friend bool operator==(const SpeedResult&, const SpeedResult&) = default;
};
// The last result line of the reply; none is a ReplyError.
SpeedResult parse_speed_result(std::string_view output);

// The result view's header of a node's test in `folder`, with its line break.
std::string speed_header(std::string_view address, std::string_view folder);
// The lines appended to the result view for a node's test in `folder`, each ending in a line break.
std::string speed_report(std::string_view address, std::string_view folder, std::uint64_t mib,
                         const SpeedResult& result);

}  // namespace harbix::vdi
