// The cluster monitor's node commands and readers: the disk discovery and the five-line
// sample on output captured from the lab's nodes and on broken output, the busy share from
// the node's clock, the interval as typed, and the commands run through a real shell.
#include "monitor/cluster_sample.h"

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/validate.h"
#include "support/test_data.h"

namespace harbix::monitor {
namespace {

std::string data(const std::string& name) { return test::test_data("cluster/" + name); }

std::string run_shell(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  char buffer[4096];
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
  ::pclose(pipe);
  return out;
}

TEST(ClusterDisks, DiscoveryKeepsTheLastPartOfTwoPlainDeviceNames) {
  struct Case {
    const char* file;
    bool found;
    const char* ssd;
    const char* sata;
  };
  const Case cases[] = {
      {"df_two.txt", true, "sdb1", "sdc1"},
      {"df_one_disk.txt", true, "vda", "vda"},  // one disk standing for both
      {"df_mapper.txt", true, "vg-ssd", "nvme0n1p2"},
      {"df_none.txt", false, "", ""},      // a node without /opt/ssd and /opt/sata
      {"df_only_ssd.txt", false, "", ""},  // one line is not enough
      {"df_hostile.txt", false, "", ""},   // a name that would change the sampling command
  };
  for (const auto& c : cases) {
    const auto disks = parse_data_disks(data(c.file));
    ASSERT_EQ(disks.has_value(), c.found) << c.file;
    if (!disks) continue;
    EXPECT_EQ(disks->ssd, c.ssd) << c.file;
    EXPECT_EQ(disks->sata, c.sata) << c.file;
  }
}

TEST(ClusterSample, TableOfCapturedAndBrokenSamples) {
  struct Case {
    const char* file;
    SampleFault fault;
    std::optional<double> cpu, mem;
    std::int64_t ssd, sata, clock;
  };
  const Case cases[] = {
      {"sample_busy.txt", SampleFault::none, 100.0, 3.40816, 524944, 524944, 1797417872929},
      {"sample_two_disks.txt", SampleFault::none, 12.5, 41.2031, 1042, 877313, 1797417874931},
      // top prints "ni,100.0 id," when idle: the fields shift and the CPU line is not a number
      {"sample_idle_shifted.txt", SampleFault::none, std::nullopt, 3.47889, 524944, 524944, 1797417873943},
      {"sample_mem_empty.txt", SampleFault::none, 2.4 /* 100 - 97.6 */, std::nullopt, 524944, 524944, 1797417873943},
      {"sample_out_of_range.txt", SampleFault::none, 100.0, 100.0, 10, 20, 1797417873943},
      {"sample_disk_missing.txt", SampleFault::line_count, {}, {}, 0, 0, 0},
      {"sample_six_lines.txt", SampleFault::line_count, {}, {}, 0, 0, 0},
      {"sample_clock_not_whole.txt", SampleFault::not_integer, {}, {}, 0, 0, 0},
      {"sample_blank.txt", SampleFault::empty, {}, {}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const SampleParse p = parse_sample(data(c.file));
    ASSERT_EQ(p.fault, c.fault) << c.file;
    if (c.fault != SampleFault::none) continue;
    ASSERT_EQ(p.sample.cpu.has_value(), c.cpu.has_value()) << c.file;
    if (c.cpu) {
      EXPECT_NEAR(*p.sample.cpu, *c.cpu, 1e-9) << c.file;
    }
    EXPECT_EQ(p.sample.cpu_error.empty(), c.cpu.has_value()) << c.file;
    ASSERT_EQ(p.sample.mem.has_value(), c.mem.has_value()) << c.file;
    if (c.mem) {
      EXPECT_NEAR(*p.sample.mem, *c.mem, 1e-9) << c.file;
    }
    EXPECT_EQ(p.sample.ssd_io_ms, c.ssd) << c.file;
    EXPECT_EQ(p.sample.sata_io_ms, c.sata) << c.file;
    EXPECT_EQ(p.sample.clock_ms, c.clock) << c.file;
  }
}

TEST(ClusterSample, NumbersAreWholeTextsOnly) {
  // Anything but a number on the share lines leaves that share unset, never a guess.
  for (const char* line : {"nan", "inf", "12.5%", "1,5", "-", "12 5"}) {
    const auto p = parse_sample(std::string(line).append("\n3.4\n1\n2\n3\n"));
    ASSERT_EQ(p.fault, SampleFault::none) << line;
    EXPECT_FALSE(p.sample.cpu) << line;
  }
  for (const char* clock : {"1.5", "0x10", "99999999999999999999", "12a"})
    EXPECT_EQ(parse_sample(std::string("1\n2\n3\n4\n").append(clock).append("\n")).fault, SampleFault::not_integer)
        << clock;
}

TEST(ClusterSample, BusyShareFromTheNodeClock) {
  struct Case {
    std::int64_t prev_io, prev_clock, io, clock;
    std::optional<double> share;
  };
  const Case cases[] = {
      {1000, 1797417870000, 1500, 1797417872000, 25.0},          // 500 ms of I/O in 2000 ms
      {1000, 1797417870000, 9000, 1797417872000, 100.0},         // more than the clock: capped
      {5000, 1797417870000, 4000, 1797417872000, 0.0},           // counter went back (disk reset)
      {0, 0, 1500, 1797417872000, std::nullopt},                 // first sample
      {1000, 1797417872000, 1500, 1797417872000, std::nullopt},  // clock did not advance
      {1000, 1797417872000, 1500, 1797417871000, std::nullopt},  // clock went back
      // across midnight of the node's day: the clock is continuous
      {7200, 1797465599000, 7700, 1797465601000, 25.0},
  };
  for (const auto& c : cases) {
    const auto share = busy_share(c.prev_io, c.prev_clock, c.io, c.clock);
    ASSERT_EQ(share.has_value(), c.share.has_value()) << c.prev_clock << " " << c.clock;
    if (share) {
      EXPECT_DOUBLE_EQ(*share, *c.share);
    }
  }
  EXPECT_EQ(percent_text(25.0), "25.0%");
  EXPECT_EQ(percent_text(12.46), "12.5%");
  EXPECT_EQ(percent_text(0), "0.0%");
}

TEST(ClusterInterval, WholeSecondsFromOneUp) {
  struct Case {
    const char* text;
    std::optional<int> seconds;
  };
  const Case cases[] = {{"5", 5},    {" 2 ", 2}, {"1", 1},    {"+3", 3},  {"0", {}},          {"-1", {}},
                        {"abc", {}}, {"", {}},   {"2.5", {}}, {"5s", {}}, {"99999999999", {}}};
  for (const auto& c : cases) EXPECT_EQ(parse_interval(c.text), c.seconds) << c.text;
}

TEST(ClusterCommands, SamplingCommandPrintsFiveLinesThroughARealShell) {
  // A shell with stand-ins for top and free: the command must come through as written, the
  // device words quoted, and print one value a line.
  const std::string command = sampling_command({"sdb1", "sdc1"});
  EXPECT_NE(command.find("grep 'sdb1 '"), std::string::npos) << command;
  EXPECT_NE(command.find("grep 'sdc1 '"), std::string::npos) << command;
  const std::string shell =
      "top() { echo '%Cpu(s):  1.2 us,  0.8 sy,  0.0 ni, 97.6 id,  0.0 wa'; }; "
      "free() { echo 'Mem: 1000 600 100 0 300 250'; }; "
      "cat() { printf '   8      17 sdb1 1 2 3 4 5 6 7 8 9 1234 11\\n   8      33 sdc1 1 2 3 4 5 6 7 8 9 5678 11\\n"
      "   8      177 sdb10 1 2 3 4 5 6 7 8 9 9999 11\\n'; }; " +
      command;
  const SampleParse p = parse_sample(run_shell("bash -c " + app::shell_quote(shell)));
  ASSERT_EQ(p.fault, SampleFault::none);
  EXPECT_NEAR(*p.sample.cpu, 2.4, 1e-9);
  EXPECT_NEAR(*p.sample.mem, 75.0, 1e-9);
  EXPECT_EQ(p.sample.ssd_io_ms, 1234);  // sdb10 is not sdb1
  EXPECT_EQ(p.sample.sata_io_ms, 5678);
  EXPECT_GT(p.sample.clock_ms, 1700000000000);
}

}  // namespace
}  // namespace harbix::monitor
