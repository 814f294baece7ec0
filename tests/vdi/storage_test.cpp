// The storage windows' node commands and replies: bcache probes as the lab's nodes give them
// (captured under tests/data/vdi) and as a node with gaps in its numbering or a broken node
// gives them, the checks in front of the write-back threshold, the versions line, and the
// speed test's shell line run for real in a local folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/temp_dir.h"
#include "vdi/storage.h"
#include "support/test_data.h"

namespace harbix::vdi {
namespace {

std::string sample(const std::string& name) { return test::test_data("vdi/" + name); }

const std::string kNoMount = "存在分区信息";

}  // namespace

// Readable values in assertion messages.
void PrintTo(const BcacheBrick& b, std::ostream* os) {
  *os << "{" << b.device << ", " << b.mount << ", " << b.dirty << ", " << b.available << ", " << b.hit_ratio << ", "
      << b.writeback << "}";
}
void PrintTo(const SpeedResult& r, std::ostream* os) {
  *os << "{kind " << int(r.kind) << ", " << r.mib << " MiB, " << r.write_ns << " ns, " << r.read_ns << " ns, "
      << r.available_kib << " KiB, " << r.step << "}";
}

namespace {

TEST(BcacheProbe, EachBrickGetsItsDeviceMountAndTheValuesOfThatDeviceByName) {
  const struct {
    const char* file;
    std::vector<std::string> bricks;
    std::vector<BcacheBrick> want;
  } cases[] = {
      {"bcache_probe_cn1.txt",
       {"sdb", "sdc"},
       {{"bcache0", "/gluster/brick1", "1.2G", "71", "93", "10"},
        {"bcache1", "/gluster/brick2", "512.3M", "71", "88", "20"}}},
      // bcache1 of this node is not mounted.
      {"bcache_probe_cn3.txt",
       {"sdb", "sdc"},
       {{"bcache0", "/gluster/brick1", "256.0k", "84", "76", "40"}, {"bcache1", kNoMount, "12.8M", "84", "81", "10"}}},
      // bcache2 and bcache10: the shell lists bcache10 first, so line order is not device order.
      {"bcache_probe_gaps.txt",
       {"sdc", "sdb"},
       {{"bcache10", "/gluster/brick11", "3.1G", "12", "55", "30"},
        {"bcache2", "/gluster/brick3", "0.0k", "97", "99", "5"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(parse_bcache_probe(sample(c.file), c.bricks), c.want);
  }
}

TEST(BcacheProbe, ABrokenReplyFailsTheNodeAndStrayValueLinesAreIgnored) {
  const std::string s = "---split---";
  const std::string blocks = "sdb\n`-bcache3 /data\n";
  const struct {
    const char* what;
    std::string output;
  } broken[] = {
      {"no sections", "sdb\n└─bcache0 /gluster/brick1\n"},
      {"four sections", blocks + s + s + s},
      {"six sections", blocks + s + s + s + s + s},
      {"brick not listed", "sdc\n`-bcache3 /data\n" + s + s + s + s},
      {"brick last line", "sdx\nsdb" + s + s + s + s},
      {"no bcache child", "sdb\nsdc\n" + s + s + s + s},
      {"child not a bcache name", "sdb\n`-bcache3;reboot /data\n" + s + s + s + s},
      {"empty", ""},
  };
  for (const auto& b : broken) {
    SCOPED_TRACE(b.what);
    EXPECT_THROW(parse_bcache_probe(b.output, {"sdb"}), ReplyError);
  }
  // ASCII tree prefixes (lsblk without UTF-8) and value lines that name no device or another one.
  const std::string values =
      "\n/sys/block/bcache3/bcache/dirty_data:7M\n/sys/block/x;y/bcache/dirty_data:1\n"
      "garbage\n/sys/block/bcache33/bcache/dirty_data:9M\n/sys/block/bcache3:oops\n";
  EXPECT_EQ(parse_bcache_probe(blocks + s + values + s + s + s, {"sdb"}),
            (std::vector<BcacheBrick>{{"bcache3", "/data", "7M", "", "", ""}}));
}

TEST(BcacheProbe, TheCommandReadsEachValueFileWithItsPath) {
  EXPECT_EQ(bcache_probe_command(),
            "lsblk -no NAME,MOUNTPOINT;echo '---split---';grep -H . /sys/block/bcache*/bcache/dirty_data;"
            "echo '---split---';grep -H . /sys/block/bcache*/bcache/cache/cache_available_percent;"
            "echo '---split---';grep -H . /sys/block/bcache*/bcache/cache/stats_hour/cache_hit_ratio;"
            "echo '---split---';grep -H . /sys/block/bcache*/bcache/writeback_percent");
  EXPECT_EQ(brick_name("/dev/sdb"), "sdb");
  EXPECT_EQ(brick_name("sdb"), "sdb");
}

TEST(Writeback, OnlyABcacheNameAndAPercentReachTheCommand) {
  EXPECT_EQ(writeback_command("bcache0", "10"), "echo 10 >/sys/block/bcache0/bcache/writeback_percent");
  EXPECT_EQ(writeback_command("bcache10", "0"), "echo 0 >/sys/block/bcache10/bcache/writeback_percent");
  EXPECT_EQ(writeback_command("bcache2", "100"), "echo 100 >/sys/block/bcache2/bcache/writeback_percent");
  for (const char* device :
       {"", "bcache", "sda", "bcache1 ", "bcache0;reboot", "../bcache0", "bcache1234567", "Bcache1"}) {
    SCOPED_TRACE(device);
    EXPECT_FALSE(is_bcache_device(device));
    EXPECT_THROW(writeback_command(device, "10"), std::invalid_argument);
  }
  for (const char* value : {"abc", "", "-1", "101", "1e3", "10 ", " 10", "1.5", "10;reboot", "0010"}) {
    SCOPED_TRACE(value);
    EXPECT_FALSE(is_threshold(value));
    EXPECT_THROW(writeback_command("bcache0", value), std::invalid_argument);
  }
}

TEST(StorageVersions, LineOneAfterThePackageNameAndLineTwo) {
  const struct {
    std::string output;
    StorageVersions want;
  } cases[] = {
      {sample("storage_versions.txt"), {"7.9-1.ky10.x86_64", "1.0"}},
      {"glusterfs-server-7.9-1.ky10.x86_64\r\n1.0\r\n", {"7.9-1.ky10.x86_64", "1.0"}},
      {"glusterfs-server-6.0\n", {"6.0", ""}},
      {"", {"", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_versions(c.output), c.want) << c.output;
  EXPECT_EQ(mount_name("/gluster/mnt/gv0"), "gv0");
  EXPECT_EQ(mount_name("gv0"), "gv0");
  EXPECT_EQ(mount_name("/gluster/mnt/"), "");
  EXPECT_EQ(view_text("a\r\nb\r\n"), "a\nb\n");
}

TEST(SpeedTest, RefusesUnsafeFoldersAndSizes) {
  EXPECT_NO_THROW(speed_test_command("/opt/sata", 1));
  EXPECT_NO_THROW(speed_test_command("/opt/sata", kSpeedTestMaxMib));
  for (const char* folder : {"", "opt", "/opt/'x'", "/opt/$(reboot)", "/opt/../etc", "/opt/a b", "/opt;ls"}) {
    SCOPED_TRACE(folder);
    EXPECT_THROW(speed_test_command(folder, 64), std::invalid_argument);
  }
  EXPECT_THROW(speed_test_command("/opt", 0), std::invalid_argument);
  EXPECT_THROW(speed_test_command("/opt", kSpeedTestMaxMib + 1), std::invalid_argument);
}

TEST(SpeedTest, ResultLinesAndEchoedCommandText) {
  using K = SpeedResult::Kind;
  const struct {
    std::string output;
    SpeedResult want;
  } cases[] = {
      {"harbix-speed done 64 500000000 250000000\r\n", {K::done, 64, 500000000, 250000000, 0, ""}},
      {"harbix-speed short 1024\n", {K::short_space, 0, 0, 0, 1024, ""}},
      {"harbix-speed nofolder", {K::no_folder, 0, 0, 0, 0, ""}},
      {"harbix-speed failed write\n", {K::failed, 0, 0, 0, 0, "write"}},
      // The terminal's echo of the command carries the words but not the numbers.
      {"(d='/x'; echo harbix-speed done $n $((t1-t0)) $((t2-t1)))\nharbix-speed done 1 2 3\n",
       {K::done, 1, 2, 3, 0, ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_speed_result(c.output), c.want) << c.output;
  for (const char* bad : {"", "harbix-speed done 1 2", "harbix-speed done a b c", "harbix-speed failed rm",
                          "harbix-speed short", "x harbix-speed done 1 2 3"})
    EXPECT_THROW(parse_speed_result(bad), ReplyError) << bad;
}

// The line as a node's shell would run it, here in a local folder.
std::string run_local(const std::string& command) {
  std::string out;
  const std::string line = "bash -c " + std::string("'") + [&] {
    std::string q;
    for (char c : command) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q;
  }() + "'";
  FILE* p = popen(line.c_str(), "r");
  EXPECT_NE(p, nullptr);
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
  pclose(p);
  return out;
}

TEST(SpeedTest, WritesReadsAndRemovesItsFileOrRefusesWhenSpaceIsShort) {
  test::TempDir dir;
  const std::string folder = dir.path().string();
  SpeedResult done = parse_speed_result(run_local(speed_test_command(folder, 8)));
  EXPECT_EQ(done.kind, SpeedResult::Kind::done);
  EXPECT_EQ(done.mib, 8u);
  EXPECT_GT(done.write_ns, 0u);
  EXPECT_GT(done.read_ns, 0u);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "the test file is removed";
  const std::string report = speed_report("127.0.0.11", folder, 8, done);
  EXPECT_NE(report.find("顺序写: 8 MB, "), std::string::npos) << report;
  EXPECT_NE(report.find("顺序读: 8 MB, "), std::string::npos) << report;

  SpeedResult refused = parse_speed_result(run_local(speed_test_command(folder, kSpeedTestMaxMib)));
  EXPECT_EQ(refused.kind, SpeedResult::Kind::short_space);
  EXPECT_GT(refused.available_kib, 0u);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "nothing was written";
  EXPECT_NE(speed_report("h", folder, 100, refused).find("可用空间不足，未测速：需要 110 MB"), std::string::npos);

  EXPECT_EQ(parse_speed_result(run_local(speed_test_command(folder + "/missing", 1))).kind,
            SpeedResult::Kind::no_folder);
}

}  // namespace
}  // namespace harbix::vdi
